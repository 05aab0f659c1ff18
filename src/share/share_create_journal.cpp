#include "share/share_create_journal.h"

#include <unistd.h>

#include <sstream>
#include <vector>

#include <tavo/file.h>
#include <tavo/root.h>

#include "frame/close_mark.h"
#include "share/share_note_folder.h"

namespace tavo {

std::string CreateNoteFolder() { return RootPath("/usr/tavo/etc/.share_creating"); }

bool CreateNoteWrite(const std::string &name, const std::string &folder, bool existed) {
  if (!NoteNameFits(name)) return false;
  std::string text = ProcessMarkOfSelf() + "\n" + (existed ? "1" : "0") + "\n" + folder + "\n";
  // Not synced: the note serves a check after the creator was killed, while the system runs on.
  // After a power loss the note may be gone; the folder it named then stays, as any folder
  // without an entry does, which loses nothing. The notes' folder nearly always exists: it is
  // made only when the write fails without it.
  const std::string notes = CreateNoteFolder();
  if (NoteWrite(notes, name, text)) return true;
  return TAVOFSMkdirP(notes.c_str(), 0700, -1, -1) == 0 && NoteWrite(notes, name, text);
}

void CreateNoteRemove(const std::string &name) {
  if (NoteNameFits(name)) unlink((CreateNoteFolder() + "/" + name).c_str());
}

std::vector<CreateNote> CreateNotesRead() {
  std::vector<CreateNote> notes;
  for (const std::string &name : NoteNames(CreateNoteFolder())) {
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
