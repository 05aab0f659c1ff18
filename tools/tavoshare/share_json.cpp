#include "share_json.h"

#include <string>

#include <tavoshare.h>

namespace tavocli {

Json::Value ShareToJson(const TAVOSHARE *pShare) {
  Json::Value obj;
  auto text = [](const char *s) { return s ? std::string(s) : std::string(); };
  obj["name"] = text(pShare->name);
  obj["path"] = text(pShare->path);
  obj["comment"] = text(pShare->comment);
  char status[32] = "";
  ShareStatusGet(pShare->status, status, sizeof(status));
  obj["status"] = status;
  char encryption[32] = "";
  EncryptionStatusGet(pShare->status, encryption, sizeof(encryption));
  obj["encryption"] = encryption;
  obj["locked"] = (pShare->status & TAVO_SHARE_STATUS_LOCKED) != 0;
  obj["forbidden"] = (pShare->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0;
  int readOnly = 0;
  VESKShareIsReadOnlyGet(pShare, &readOnly);
  obj["read_only"] = readOnly != 0;
  obj["read_list"] = text(pShare->readList);
  obj["write_list"] = text(pShare->writeList);
  obj["invalid_users"] = text(pShare->denyList);
  unsigned int type = 0;
  if (TAVOShareTypeGet(pShare, &type) == 0) obj["type"] = TAVOShareTypeToString(&type);
  return obj;
}

}  // namespace tavocli
