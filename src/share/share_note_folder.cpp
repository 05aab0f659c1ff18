#include "share/share_note_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tavo/file.h>
#include <tavo/share.h>

namespace tavo {

namespace {

/* The note written as a file without a name, given its name once whole: a writer killed before
 * leaves nothing behind, and there are no temporary copies to sweep. False when the name is taken
 * (a note a killed process left) or the file system cannot do it; the caller then replaces. */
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

bool NoteNameFits(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> NoteNames(const std::string &folder) {
  std::vector<std::string> found;
  PVESKSZLIST raw = nullptr;
  if (VESKCFileEnumDir(folder.c_str(), nullptr, &raw, VESKC_ENUM_DIR_FILES) < 0) return found;
  SzListPtr names(raw);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    std::string name = VESKCSzListGet(names.get(), i);
    if (NoteNameFits(name) && name[0] != '.') found.push_back(name);  // not the atomic writer's copies
  }
  return found;
}

bool NoteWrite(const std::string &folder, const std::string &name, const std::string &text) {
  const std::string path = folder + "/" + name;
  return LinkNewNote(folder, path, text) || WriteFileAtomicNoSync(path, text, 0600);
}

}  // namespace tavo
