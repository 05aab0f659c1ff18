#pragma once
/* The share record as the JSON object that `show`, `list` and the changing commands print. */
#include <tavo/json.h>

#include <string>
#include <vector>

struct _TAVOSHARE;

namespace tavocli {

/* One member of the object: a string or a boolean. */
struct ShareMember {
  const char *key;
  bool isBool;
  bool flag;
  std::string text;
};

/* The object's members in name order, the order the JSON printer writes them in. */
std::vector<ShareMember> ShareMembers(const struct _TAVOSHARE *pShare);
Json::Value ShareToJson(const struct _TAVOSHARE *pShare);

}  // namespace tavocli
