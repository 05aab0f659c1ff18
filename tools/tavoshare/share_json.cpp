/*
 * Turns a share record into named members and, through ShareToJson, into a JSON object.
 * ShareMembers fills a fixed array whose texts are views, so the record must outlive it.
 */
#include "share_json.h"

#include <string>

#include <tavoshare.h>

namespace tavocli {

void ShareMembers::Text(const char *key, const char *text) {
  // A null text becomes an empty one. There is no bounds check: the constructor adds at most 12
  // members, the array's size, so a new member needs a larger array.
  members_[count_++] = ShareMember{key, false, false, text ? std::string_view(text) : std::string_view()};
}

void ShareMembers::Flag(const char *key, bool flag) { members_[count_++] = ShareMember{key, true, flag, {}}; }

/* Written in name order, as a JSON object prints its members, so that `list` can print them as
 * they come. */
ShareMembers::ShareMembers(const TAVOSHARE *pShare) {
  // Written into the object's own buffers, because the views added below point there.
  ShareStatusGet(pShare->status, status_, sizeof(status_));
  EncryptionStatusGet(pShare->status, encryption_, sizeof(encryption_));
  int readOnly = 0;
  VESKShareIsReadOnlyGet(pShare, &readOnly);
  unsigned int type = 0;
  bool typed = TAVOShareTypeGet(pShare, &type) == 0;
  Text("comment", pShare->comment);
  Text("encryption", encryption_);
  Flag("forbidden", (pShare->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0);
  Text("invalid_users", pShare->denyList);
  Flag("locked", (pShare->status & TAVO_SHARE_STATUS_LOCKED) != 0);
  Text("name", pShare->name);
  Text("path", pShare->path);
  Text("read_list", pShare->readList);
  Flag("read_only", readOnly != 0);
  Text("status", status_);
  // Left out when the type cannot be read, which leaves 11 members.
  if (typed) Text("type", TAVOShareTypeToString(&type));
  Text("write_list", pShare->writeList);
}

Json::Value ShareToJson(const TAVOSHARE *pShare) {
  Json::Value obj(Json::objectValue);
  for (const auto &member : ShareMembers(pShare))
    obj[member.key] = member.isBool ? Json::Value(member.flag) : Json::Value(std::string(member.text));
  return obj;
}

}  // namespace tavocli
