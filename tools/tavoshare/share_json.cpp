#include "share_json.h"

#include <string>

#include <tavoshare.h>

namespace tavocli {

/* Written in name order, as a JSON object prints its members, so that `list` can print them as
 * they come. */
std::vector<ShareMember> ShareMembers(const TAVOSHARE *pShare) {
  std::vector<ShareMember> m;
  m.reserve(12);
  auto text = [&m](const char *key, const char *s) { m.push_back(ShareMember{key, false, false, s ? s : ""}); };
  auto flag = [&m](const char *key, bool b) { m.push_back(ShareMember{key, true, b, std::string()}); };
  char status[32] = "";
  ShareStatusGet(pShare->status, status, sizeof(status));
  char encryption[32] = "";
  EncryptionStatusGet(pShare->status, encryption, sizeof(encryption));
  int readOnly = 0;
  VESKShareIsReadOnlyGet(pShare, &readOnly);
  unsigned int type = 0;
  bool typed = TAVOShareTypeGet(pShare, &type) == 0;
  text("comment", pShare->comment);
  text("encryption", encryption);
  flag("forbidden", (pShare->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0);
  text("invalid_users", pShare->denyList);
  flag("locked", (pShare->status & TAVO_SHARE_STATUS_LOCKED) != 0);
  text("name", pShare->name);
  text("path", pShare->path);
  text("read_list", pShare->readList);
  flag("read_only", readOnly != 0);
  text("status", status);
  if (typed) text("type", TAVOShareTypeToString(&type));
  text("write_list", pShare->writeList);
  return m;
}

Json::Value ShareToJson(const TAVOSHARE *pShare) {
  Json::Value obj(Json::objectValue);
  for (const auto &member : ShareMembers(pShare))
    obj[member.key] = member.isBool ? Json::Value(member.flag) : Json::Value(member.text);
  return obj;
}

}  // namespace tavocli
