#include "output.h"

#include <cstdio>
#include <iostream>

#include <tavoshare.h>

namespace tavocli {

std::string Hex(int code) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%04X", code & 0xFFFF);
  return buf;
}

Json::Value ErrorJson(int code, const std::string &message) {
  Json::Value error;
  error["code"] = Hex(code);
  error["name"] = VESKCErrName(code);
  error["message"] = message;
  return error;
}

static void Report(bool json, const std::string &message, int code) {
  if (json) {
    Json::Value doc;
    doc["error"] = ErrorJson(code, message);
    PrintJson(doc);
  } else {
    std::cerr << "tavoshare: " << message << " [" << Hex(code) << " " << VESKCErrName(code) << "]\n";
  }
}

int FailCode(const Context &ctx, const std::string &message, int code) {
  Report(ctx.json, message, code);
  return kExitFailed;
}

int Fail(const Context &ctx, const std::string &message) { return FailCode(ctx, message, VESKCErrGet()); }

int Usage(bool json, const std::string &message) {
  // A usage error is the caller's, not the library's: its text form carries no code.
  if (json) {
    Report(json, message, ERR_INVALID_ARGUMENT);
  } else {
    std::cerr << "tavoshare: " << message << "\n";
  }
  return kExitUsage;
}

int Print(const Context &ctx, const std::string &line, const Json::Value &doc) {
  if (ctx.json) {
    PrintJson(doc);
  } else {
    std::cout << line << "\n";
  }
  return kExitOk;
}

int Done(const Context &ctx, const std::string &name, const std::string &what) {
  Json::Value doc;
  doc["name"] = name;
  doc["result"] = what;
  return Print(ctx, name + ": " + what, doc);
}

void PrintJson(const Json::Value &doc) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  std::cout << Json::writeString(builder, doc) << "\n";
}

}  // namespace tavocli
