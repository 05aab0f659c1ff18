#include "registry.h"

#include <sodium.h>
#include <cstdio>
#include <iostream>
#include <vector>

#include <tavoshare.h>

namespace tavocli {

std::vector<Setup> &Setups() {
  static std::vector<Setup> setups;
  return setups;
}

Registrar::Registrar(Setup setup) { Setups().push_back(std::move(setup)); }

static std::string Hex(int code) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%04X", code & 0xFFFF);
  return buf;
}

int FailCode(const Context &ctx, const std::string &message, int code) {
  if (ctx.json) {
    Json::Value doc;
    doc["error"]["code"] = Hex(code);
    doc["error"]["name"] = VESKCErrName(code);
    doc["error"]["message"] = message;
    PrintJson(doc);
  } else {
    std::cerr << "tavoshare: " << message << " [" << Hex(code) << " " << VESKCErrName(code) << "]\n";
  }
  return 1;
}

int Fail(const Context &ctx, const std::string &message) { return FailCode(ctx, message, VESKCErrGet()); }

int Done(const Context &ctx, const std::string &name, const std::string &what) {
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["result"] = what;
    PrintJson(doc);
  } else {
    std::cout << name << ": " << what << "\n";
  }
  return 0;
}

void PrintJson(const Json::Value &doc) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  std::cout << Json::writeString(builder, doc) << "\n";
}

std::string ReadPasswordStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Wipe(std::string &secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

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
