#include "share/share_create_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include <tavo/file.h>
#include <tavo/root.h>

#include "frame/close_mark.h"
#include "share/share_note_folder.h"

namespace tavo {

namespace {

/* The note written as a file without a name, given its name once whole: a writer killed before
 * leaves nothing behind, and there are no temporary copies to sweep. False when the name is taken
 * (a note a killed create left) or the file system cannot do it; the caller then replaces. */
bool LinkNewNote(const std::string &folder, const std::string &path, const std::string &text) {
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fchmod(fd, 0600) == 0;
  bool linked = whole && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
  if (whole && !linked && errno != EEXIST) {  // AT_EMPTY_PATH needs a capability; /proc does without
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  close(fd);
  return linked;
}

}  // namespace

std::string CreateNoteFolder() { return RootPath("/usr/tavo/etc/.share_creating"); }

bool CreateNoteWrite(const std::string &name, const std::string &folder, bool existed) {
  if (!NoteNameFits(name)) return false;
  if (TAVOFSMkdirP(CreateNoteFolder().c_str(), 0700, -1, -1) != 0) return false;
  std::string text = ProcessMarkOfSelf() + "\n" + (existed ? "1" : "0") + "\n" + folder + "\n";
  // Not synced: the note serves a check after the creator was killed, while the system runs on.
  // After a power loss the note may be gone; the folder it named then stays, as any folder
  // without an entry does, which loses nothing.
  const std::string path = CreateNoteFolder() + "/" + name;
  return LinkNewNote(CreateNoteFolder(), path, text) || WriteFileAtomicNoSync(path, text, 0600);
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
