/* delete: removes shares, with or without their data. */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <tavoshare.h>

#include "registry.h"

namespace {

std::string Hex(int code) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%04X", code & 0xFFFF);
  return buf;
}

int Delete(tavocli::Context &ctx, const std::vector<std::string> &names, bool keepData) {
  tavo::SzListPtr list(VESKCSzListAlloc(names.size()));
  for (const auto &name : names) {
    VESKSZLIST *raw = list.release();
    int pushed = VESKCSzListPush(&raw, name.c_str());
    list.reset(raw);
    if (pushed < 0) return tavocli::Fail(ctx, "out of memory");
  }
  PVESKCMRESULT result = VESKCMResultAlloc();
  if (result == nullptr) return tavocli::Fail(ctx, "out of memory");
  int rc = TAVOShareDelete(list.get(), keepData ? 0 : 1, &result);
  int lastError = VESKCErrGet();

  // Each name's outcome, in the order given; the batch fails only when no share went.
  Json::Value items(Json::arrayValue);
  bool anyDeleted = false;
  for (size_t i = 0; i < names.size(); ++i) {
    int code = VESKCMResultCoreErrorGet(result, static_cast<int>(i));
    int pluginCode = VESKCMResultPluginErrorGet(result, static_cast<int>(i));
    anyDeleted = anyDeleted || code == 0;
    if (ctx.json) {
      Json::Value item;
      item["name"] = names[i];
      item["code"] = Hex(code);
      item["error"] = VESKCErrName(code);
      if (pluginCode != 0) item["plugin_code"] = Hex(pluginCode);
      items.append(item);
    } else {
      std::string outcome = code != 0 ? VESKCErrName(code) : keepData ? "deleted, folder kept" : "deleted";
      std::cout << Hex(code) << " " << names[i] << " " << outcome;
      if (pluginCode != 0) std::cout << " (follow-up " << Hex(pluginCode) << " " << VESKCErrName(pluginCode) << ")";
      std::cout << "\n";
    }
  }
  VESKCMResultFree(result);
  int exitCode = anyDeleted ? 0 : 1;
  if (ctx.json) {
    Json::Value doc;
    doc["items"] = items;
    doc["result"] = rc;
    if (!anyDeleted) {
      doc["error"]["code"] = Hex(lastError);
      doc["error"]["name"] = VESKCErrName(lastError);
      doc["error"]["message"] = "no share was deleted";
    }
    tavocli::PrintJson(doc);
  } else if (!anyDeleted) {
    std::cerr << "tavoshare: no share was deleted [" << Hex(lastError) << " " << VESKCErrName(lastError) << "]\n";
  }
  return exitCode;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  auto *cmd = app.add_subcommand("delete", "Delete shares (their folders too unless --keep-data)");
  static std::vector<std::string> names;
  static bool keepData = false;
  cmd->add_option("NAME", names, "Share names")->required();
  cmd->add_flag("--keep-data", keepData, "Remove only the shares' settings; keep their folders");
  cmd->callback([&ctx] { ctx.exitCode = Delete(ctx, names, keepData); });
});

}  // namespace
