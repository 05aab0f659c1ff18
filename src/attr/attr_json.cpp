/* Reading attribute files and recognising UUID texts. */
#include "attr/attr_internal.h"

#include <ctype.h>
#include <string.h>

namespace tavo::attr {

JsonPtr ParseObjectFile(const std::string &path) {
  JsonPtr obj(json_object_from_file(path.c_str()));
  if (!obj || !json_object_is_type(obj.get(), json_type_object)) return nullptr;
  return obj;
}

bool IsUuidText(const char *text) {
  if (!text || strlen(text) != SHARE_UUID_LENGTH) return false;
  for (int i = 0; i < SHARE_UUID_LENGTH; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace tavo::attr
