// Cleaning of share permission lists: only names that still resolve stay.
#include <tavo/errors.h>
#include <tavo/user.h>

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {
// Text of blanks only gives an empty string, which the caller skips.
std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Expects a non-empty item. A leading "@" marks a group, looked up without the sign, so "@" alone
// fails; anything else is looked up as a user.
bool Resolves(const std::string &item) {
  if (item[0] == '@') {
    gid_t gid;
    return item.size() > 1 && TAVOGroupGetGID(item.c_str() + 1, &gid) == 0;
  }
  PTAVOUSER user = nullptr;
  if (TAVOUserGet(item.c_str(), &user) != 0) return false;
  TAVOUserFree(user);
  return true;
}
}  // namespace

extern "C" char *VESKShareGetValidUGList(const char *szList) {
  if (!szList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  try {
    std::string out;
    std::set<std::string> seen;
    std::string list(szList);
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      // The lookup comes last, so empty and repeated items cost none. With both names known, "bob,
      // @staff,,bob" becomes "bob,@staff".
      if (!item.empty() && !seen.count(item) && Resolves(item)) {
        seen.insert(item);
        if (!out.empty()) out += ',';
        out += item;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The caller frees the result. When no name remains it is an empty string, and null is kept
    // for errors.
    char *res = strdup(out.c_str());
    if (!res) VESKCErrSet(ERR_OUT_OF_MEMORY);
    return res;
  } catch (...) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
}
