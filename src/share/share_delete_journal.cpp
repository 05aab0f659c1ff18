#include "share/share_delete_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <tavo/file.h>
#include <tavo/root.h>

#include "frame/close_mark.h"

namespace tavo {

std::string DeleteNoteFolder() { return RootPath("/usr/tavo/etc/.share_deleting"); }

namespace {

/* A share name is one folder entry here; names that could leave the folder get no note. */
bool NameFits(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string NotePath(const std::string &name) { return DeleteNoteFolder() + "/" + name; }

}  // namespace

bool DeleteNoteWrite(const std::string &name) {
  if (!NameFits(name)) return false;
  if (TAVOFSMkdirP(DeleteNoteFolder().c_str(), 0700, -1, -1) != 0) return false;
  const std::string text = ProcessMarkOfSelf() + "\n";
  int fd = open(NotePath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

void DeleteNoteRemove(const std::string &name) {
  if (NameFits(name)) unlink(NotePath(name).c_str());
}

std::string DeleteNoteOwner(const std::string &name) {
  std::string text;
  if (!NameFits(name) || !ReadFile(NotePath(name), text)) return "";
  return text.substr(0, text.find('\n'));
}

std::vector<DeleteNote> DeleteNotesRead() {
  std::vector<DeleteNote> notes;
  PVESKSZLIST raw = nullptr;
  if (VESKCFileEnumDir(DeleteNoteFolder().c_str(), nullptr, &raw, VESKC_ENUM_DIR_FILES) < 0) return notes;
  SzListPtr names(raw);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    const std::string name = VESKCSzListGet(names.get(), i);
    if (NameFits(name)) notes.push_back(DeleteNote{name, DeleteNoteOwner(name)});
  }
  return notes;
}

}  // namespace tavo
