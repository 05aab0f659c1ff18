/* set: change a share's settings through a share update. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <iostream>
#include <vector>

#include <tavoshare.h>

#include "registry.h"

namespace {

constexpr const char *kKeys = "comment, browseable, read_only, read_list, write_list, invalid_users";

bool ParseBool(const std::string &v, int &out) {
  for (const char *yes : {"yes", "true", "on", "1"})
    if (strcasecmp(v.c_str(), yes) == 0) return out = 1, true;
  for (const char *no : {"no", "false", "off", "0"})
    if (strcasecmp(v.c_str(), no) == 0) return out = 0, true;
  return false;
}

/* The record owns its list members; an empty list is no list. */
bool ReplaceList(char *&member, const std::string &value) {
  char *copy = nullptr;
  if (!value.empty() && !(copy = strdup(value.c_str()))) return false;
  free(member);
  member = copy;
  return true;
}

/* Applies one KEY=VALUE to the record; false with a message for the user. */
bool Apply(TAVOSHARE *share, const std::string &item, std::string &problem) {
  size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    problem = "expected KEY=VALUE, got '" + item + "'";
    return false;
  }
  std::string key = item.substr(0, eq), value = item.substr(eq + 1);
  int flag = 0;
  if (key == "comment") {
    if (VESKShareCommentSet(share, value.c_str()) == 0) return true;
  } else if (key == "browseable" || key == "read_only") {
    if (!ParseBool(value, flag)) {
      problem = key + " must be yes or no";
      return false;
    }
    int rc = key == "browseable" ? VESKShareBrowseableSet(share, flag) : VESKShareIsReadOnlySet(share, flag);
    if (rc == 0) return true;
  } else if (key == "read_list") {
    if (ReplaceList(share->readList, value)) return true;
  } else if (key == "write_list") {
    if (ReplaceList(share->writeList, value)) return true;
  } else if (key == "invalid_users") {
    if (ReplaceList(share->denyList, value)) return true;
  } else {
    problem = "unknown key '" + key + "' (known: " + kKeys + ")";
    return false;
  }
  problem = "cannot set " + key;
  return false;
}

/* The settings are applied to the record read under the lock (again after another writer got
 * in), so a concurrent forbid or set is never undone. */
struct SetRequest {
  const std::vector<std::string> *items;
  std::string problem;
};

int ApplyAll(PTAVOSHARE share, void *ctx) {
  auto *req = static_cast<SetRequest *>(ctx);
  for (const auto &item : *req->items) {
    if (!Apply(share, item, req->problem)) {
      VESKCErrSetEx(ERR_INVALID_ARGUMENT, __FILE_NAME__, __LINE__);
      return -1;
    }
  }
  return 0;
}

int Set(tavocli::Context &ctx, const std::string &name, const std::vector<std::string> &items) {
  // A setting the command cannot apply is a usage error, found before anything is written
  // (on a blank record: the update reads the stored one itself). A missing share comes first.
  SetRequest req{&items, ""};
  tavo::SharePtr blank(TAVOShareAlloc(nullptr));
  if (!blank) return tavocli::Fail(ctx, "cannot update " + name);
  if (ApplyAll(blank.get(), &req) != 0) {
    int exists = 0;
    if (VESKShareIsExist(name.c_str(), &exists) == 0 && !exists)
      return tavocli::FailCode(ctx, "no share named " + name, ERR_SHARE_NOT_FOUND);
    return tavocli::Usage(ctx.json, req.problem + "; see 'tavoshare set --help'");
  }
  if (TAVOShareUpdateByName(name.c_str(), ApplyAll, &req) < 0) {
    if (VESKCErrGet() == ERR_SHARE_NOT_FOUND) return tavocli::Fail(ctx, "no share named " + name);
    if (!req.problem.empty()) return tavocli::FailCode(ctx, req.problem, ERR_INVALID_ARGUMENT);
    if (VESKCErrGet() == ERR_READ_ONLY_HELD) return tavocli::Fail(ctx, name + " is held read-only");
    return tavocli::Fail(ctx, "cannot update " + name);
  }
  std::string keys;
  for (const auto &item : items) keys += (keys.empty() ? "" : ", ") + item.substr(0, item.find('='));
  Json::Value doc;
  TAVOSHARE *raw = nullptr;
  if (ctx.json && TAVOShareGet(name.c_str(), &raw) == 0) {
    tavo::SharePtr share(raw);
    doc = tavocli::ShareToJson(share.get());
  }
  return tavocli::Print(ctx, name + ": set " + keys, doc);
}

tavocli::Registrar setRegistrar({"set"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string name;
  static std::vector<std::string> items;
  auto *cmd = app.add_subcommand("set", std::string("Change a share's settings; keys: ") + kKeys);
  cmd->add_option("NAME", name, "Share name")->required();
  cmd->add_option("SETTINGS", items, "KEY=VALUE ...")->required();
  cmd->callback([&ctx] { ctx.exitCode = Set(ctx, name, items); });
});

}  // namespace
