#include "share/share_create_journal.h"

#include <unistd.h>

#include <sstream>
#include <vector>

#include <tavo/file.h>
#include <tavo/root.h>

#include "frame/close_mark.h"

namespace tavo {

std::string CreateNoteFolder() { return RootPath("/usr/tavo/etc/.share_creating"); }

namespace {

/* A share name is one folder entry here; names that could leave the folder get no note. */
bool NameFits(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool CreateNoteWrite(const std::string &name, const std::string &folder, bool existed) {
  if (!NameFits(name)) return false;
  if (TAVOFSMkdirP(CreateNoteFolder().c_str(), 0700, -1, -1) != 0) return false;
  std::string text = ProcessMarkOfSelf() + "\n" + (existed ? "1" : "0") + "\n" + folder + "\n";
  // Not synced: the note serves a check after the creator was killed, while the system runs on.
  // After a power loss the note may be gone; the folder it named then stays, as any folder
  // without an entry does, which loses nothing.
  return WriteFileAtomicNoSync(CreateNoteFolder() + "/" + name, text, 0600);
}

void CreateNoteRemove(const std::string &name) {
  if (NameFits(name)) unlink((CreateNoteFolder() + "/" + name).c_str());
}

std::vector<CreateNote> CreateNotesRead() {
  std::vector<CreateNote> notes;
  PVESKSZLIST raw = nullptr;
  if (VESKCFileEnumDir(CreateNoteFolder().c_str(), nullptr, &raw, VESKC_ENUM_DIR_FILES) < 0) return notes;
  SzListPtr names(raw);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    std::string name = VESKCSzListGet(names.get(), i);
    if (name.empty() || name[0] == '.') continue;  // the atomic writer's temporary copies
    std::string text;
    if (!ReadFile(CreateNoteFolder() + "/" + name, text)) continue;
    std::istringstream in(text);
    CreateNote note;
    std::string existed;
    note.name = name;
    std::getline(in, note.owner);
    std::getline(in, existed);
    std::getline(in, note.folder);
    note.existed = existed == "1";
    notes.push_back(note);
  }
  return notes;
}

}  // namespace tavo
