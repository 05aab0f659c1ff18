#pragma once
/* The share record as the JSON object that `show`, `list` and the changing commands print. */
#include <tavo/json.h>

#include <cstddef>
#include <string_view>

struct _TAVOSHARE;

namespace tavocli {

/* One member of the object: a string or a boolean. */
struct ShareMember {
  const char *key;
  bool isBool;
  bool flag;
  std::string_view text;
};

/* The object's members in name order, the order the JSON printer writes them in. The texts are
 * views into the record and into this object, which is therefore neither copied nor moved. */
class ShareMembers {
 public:
  explicit ShareMembers(const struct _TAVOSHARE *pShare);
  ShareMembers(const ShareMembers &) = delete;
  ShareMembers &operator=(const ShareMembers &) = delete;
  const ShareMember *begin() const { return members_; }
  const ShareMember *end() const { return members_ + count_; }

 private:
  void Text(const char *key, const char *text);
  void Flag(const char *key, bool flag);
  char status_[32] = "";
  char encryption_[32] = "";
  ShareMember members_[12];
  size_t count_ = 0;
};

Json::Value ShareToJson(const struct _TAVOSHARE *pShare);

}  // namespace tavocli
