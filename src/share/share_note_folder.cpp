#include "share/share_note_folder.h"

#include <tavo/file.h>
#include <tavo/share.h>


namespace tavo {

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

}  // namespace tavo
