/* acl get|set|groups|list: share permission levels of users, groups and the built-in principals. */
#include <iostream>
#include <string>
#include <vector>

#include <tavoshare.h>

#include "registry.h"

namespace {

struct Principal {
  std::string user, group;
  bool everyone = false, owner = false, authenticated = false, system = false;
};

// One type serves all four subcommands; each one fills and reads only some of the members.
struct Options {
  std::string name;
  bool shareLists = false;          // acl list
  Principal who;
  std::string level;
  std::string user;                 // acl groups
  std::vector<std::string> groups;  // acl groups
};

// A level outside the four named ones is reported as "custom". LevelFromName has no such entry, so
// custom can be printed but not set.
const char *LevelName(int level) {
  switch (level) {
    case TAVO_SHARE_ACL_NONE: return "none";
    case TAVO_SHARE_ACL_RO: return "ro";
    case TAVO_SHARE_ACL_RW: return "rw";
    case TAVO_SHARE_ACL_NA: return "na";
    default: return "custom";
  }
}

// level is left unchanged when the name is unknown.
bool LevelFromName(const std::string &text, int &level) {
  static const std::pair<const char *, int> names[] = {
      {"none", TAVO_SHARE_ACL_NONE}, {"ro", TAVO_SHARE_ACL_RO}, {"rw", TAVO_SHARE_ACL_RW}, {"na", TAVO_SHARE_ACL_NA}};
  for (const auto &[n, v] : names)
    if (text == n) {
      level = v;
      return true;
    }
  return false;
}

// The tag and name of the one principal given; false when none or several are.
bool Resolve(const Principal &p, int &tag, const char *&name, std::string &label) {
  // Each principal given counts as one, so "--user bob --everyone" makes 2 and is refused. An
  // empty user or group name counts as not given.
  int given = !p.user.empty() + !p.group.empty() + p.everyone + p.owner + p.authenticated + p.system;
  if (given != 1) return false;
  // name stays null for the principals chosen by a flag. For a user or group it points into p, so
  // p must outlive its use.
  name = nullptr;
  if (!p.user.empty()) tag = TAVOSDK_ACL_ID_USER, name = p.user.c_str(), label = "user " + p.user;
  if (!p.group.empty()) tag = TAVOSDK_ACL_ID_GROUP, name = p.group.c_str(), label = "group " + p.group;
  if (p.everyone) tag = TAVOSDK_ACL_ID_EVERYONE, label = "everyone";
  if (p.owner) tag = TAVOSDK_ACL_ID_OWNER, label = "owner";
  if (p.authenticated) tag = TAVOSDK_ACL_ID_AUTHENTICATED, label = "authenticated users";
  if (p.system) tag = TAVOSDK_ACL_ID_BUILT_IN, label = "system";
  return true;
}

// The parser writes into p later, when the command line is read, so p must still exist then.
void AddPrincipalOptions(CLI::App *cmd, Principal &p) {
  cmd->add_option("--user", p.user, "A user");
  cmd->add_option("--group", p.group, "A group");
  cmd->add_flag("--everyone", p.everyone, "Everyone");
  cmd->add_flag("--owner", p.owner, "The folder's owner");
  cmd->add_flag("--authenticated", p.authenticated, "Authenticated users");
  cmd->add_flag("--system", p.system, "The built-in system principal");
}

constexpr const char *kOnePrincipal =
    "give exactly one of --user, --group, --everyone, --owner, --authenticated, --system";

// The JSON form also carries the number, which tells apart levels that would all read "custom" in
// the text form.
void PrintLevel(const tavocli::Context &ctx, const std::string &share, const std::string &label, int level) {
  if (ctx.json) {
    Json::Value doc;
    doc["share"] = share;
    doc["principal"] = label;
    doc["level"] = LevelName(level);
    doc["value"] = level;
    tavocli::PrintJson(doc);
  } else {
    tavocli::Out() << LevelName(level) << "\n";
  }
}

// The message depends on the library's last error code, so call this straight after the failing
// call, before another one can replace the code.
int AclFailed(tavocli::Context &ctx, const std::string &share, const std::string &what) {
  switch (VESKCErrGet()) {
    case ERR_NOT_SUPPORTED:
    case ERR_ACL_NOT_SUPPORTED: return tavocli::Fail(ctx, "the volume of " + share + " does not support ACLs");
    case ERR_NOT_FOUND: return tavocli::Fail(ctx, what + ": no such user or group");
    default: return tavocli::Fail(ctx, what);
  }
}

// The principal is checked before the share is looked up, so a wrong command line is a usage error
// even when the share does not exist.
int Get(tavocli::Context &ctx, const Options &o) {
  int tag = 0;
  const char *name = nullptr;
  std::string label;
  if (!Resolve(o.who, tag, name, label)) return tavocli::Usage(ctx.json, kOnePrincipal);
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(o.name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + o.name);
  tavo::SharePtr share(raw);
  // Negative values mean failure; zero and above are levels.
  int level = TAVOShareGetAcl(share.get(), tag, name);
  if (level < 0) return AclFailed(ctx, o.name, "cannot read the permission of " + label + " on " + o.name);
  PrintLevel(ctx, o.name, label, level);
  return 0;
}

int Set(tavocli::Context &ctx, const Options &o) {
  int tag = 0;
  const char *name = nullptr;
  std::string label;
  if (!Resolve(o.who, tag, name, label)) return tavocli::Usage(ctx.json, kOnePrincipal);
  int level = 0;
  LevelFromName(o.level, level);  // the parser admits the four names only
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(o.name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + o.name);
  tavo::SharePtr share(raw);
  // A failed change goes through AclFailed, so a volume without ACLs and an unknown user or group
  // each get their own message.
  if (TAVOShareSetAcl(share.get(), tag, name, level) < 0) return AclFailed(ctx, o.name, "cannot set the permission of " + label + " on " + o.name);
  if (ctx.json) {
    PrintLevel(ctx, o.name, label, level);
  } else {
    tavocli::Out() << o.name << ": " << label << " set to " << LevelName(level) << "\n";
  }
  return 0;
}

int Groups(tavocli::Context &ctx, const Options &o) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(o.name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + o.name);
  tavo::SharePtr share(raw);
  // The extra one keeps the requested size above zero when no --group was given.
  tavo::SzListPtr list(VESKCSzListAlloc(o.groups.size() + 1));
  if (!list) return tavocli::FailCode(ctx, "out of memory", ERR_OUT_OF_MEMORY);
  for (const auto &g : o.groups) {
    // The push takes the address of the pointer and may put another list there, so the smart
    // pointer gives up ownership first. It takes back whatever l holds before rc is tested, so the
    // list is freed on the failure path too.
    VESKSZLIST *l = list.release();
    int rc = VESKCSzListPush(&l, g.c_str());
    list.reset(l);
    if (rc < 0) return tavocli::FailCode(ctx, "out of memory", ERR_OUT_OF_MEMORY);
  }
  // Without --user a null name is passed, and the level is worked out from the given groups.
  int level = TAVOShareGetGroupsAcl(share.get(), list.get(), o.user.empty() ? nullptr : o.user.c_str());
  if (level < 0) return tavocli::Fail(ctx, "cannot read the permissions of " + o.name);
  PrintLevel(ctx, o.name, o.user.empty() ? "groups" : "user " + o.user + " through groups", level);
  return 0;
}

// One line per principal, "<list>\t<name>", in the order the listing gives.
int List(tavocli::Context &ctx, const Options &o) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(o.name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + o.name);
  tavo::SharePtr share(raw);
  // The order matches lists and raws below, and index 3, custom, must stay last because the
  // shorter listing simply stops before it.
  const char *labels[] = {"ro", "rw", "na", "custom"};
  tavo::SzListPtr lists[4];
  for (auto &l : lists) {
    l.reset(VESKCSzListAlloc(16));
    if (!l) return tavocli::FailCode(ctx, "out of memory", ERR_OUT_OF_MEMORY);
  }
  // Both listing calls receive the addresses of the pointers, so ownership is released for the
  // duration of the call. Nothing between here and the loop that takes the lists back may return,
  // or they would leak.
  PVESKSZLIST raws[4] = {lists[0].release(), lists[1].release(), lists[2].release(), lists[3].release()};
  int rc = o.shareLists ? TAVOShareAclToShare(share.get(), &raws[0], &raws[1], &raws[2])
                        : TAVOShareListAcl(share.get(), &raws[0], &raws[1], &raws[2], &raws[3]);
  // The lists are taken back before rc is tested, so the error return frees them as well.
  for (int i = 0; i < 4; ++i) lists[i].reset(raws[i]);
  if (rc < 0) return tavocli::Fail(ctx, "cannot list the permissions of " + o.name);
  // TAVOShareAclToShare is given only three lists, so custom is left out of the output instead of
  // being shown as empty.
  int count = o.shareLists ? 3 : 4;
  if (ctx.json) {
    Json::Value doc;
    doc["share"] = o.name;
    for (int i = 0; i < count; ++i) {
      // Setting an array first makes an empty list appear as [] instead of being absent from the
      // document.
      doc[labels[i]] = Json::arrayValue;
      for (size_t j = 0; j < VESKCSzListCount(lists[i].get()); ++j) doc[labels[i]].append(VESKCSzListGet(lists[i].get(), j));
    }
    tavocli::PrintJson(doc);
  } else {
    // Only the text form passes names through Printable; the JSON form hands them to the JSON
    // writer as they are.
    for (int i = 0; i < count; ++i)
      for (size_t j = 0; j < VESKCSzListCount(lists[i].get()); ++j)
        tavocli::Out() << labels[i] << "\t" << tavocli::Printable(VESKCSzListGet(lists[i].get(), j)) << "\n";
  }
  return 0;
}

tavocli::Registrar aclRegistrar({"acl"}, [](CLI::App &app, tavocli::Context &ctx) {
  // The callbacks run after this function has returned, so the options must be static. Being
  // static, they are used in the lambdas without capture. Each subcommand has its own object, so a
  // NAME or --user given to one never shows up in another.
  static Options get, set, groups, list;
  auto *acl = tavocli::Group(app, "acl", "Share permission levels: none, ro, rw, na (get and list also report custom)");

  auto *g = acl->add_subcommand("get", "Print the level of one principal on a share");
  g->add_option("NAME", get.name, "Share name")->required();
  AddPrincipalOptions(g, get.who);
  // The callback returns nothing, so the command's result travels through ctx.exitCode.
  g->callback([&ctx] { ctx.exitCode = Get(ctx, get); });

  auto *s = acl->add_subcommand("set", "Set the level of one principal on a share");
  s->add_option("NAME", set.name, "Share name")->required();
  AddPrincipalOptions(s, set.who);
  // These names must match the table in LevelFromName. Set ignores that function's result, so a
  // name admitted only here would leave the level at its starting value of 0.
  s->add_option("--level", set.level, "none, ro, rw or na")->required()->check(CLI::IsMember({"none", "ro", "rw", "na"}));
  s->callback([&ctx] { ctx.exitCode = Set(ctx, set); });

  auto *gr = acl->add_subcommand("groups", "Print the level a user gets through groups and built-in principals");
  gr->add_option("NAME", groups.name, "Share name")->required();
  gr->add_option("--user", groups.user, "The user (optional)");
  // Repeated options collect in the vector, and Groups copies them into the library's own list
  // type.
  gr->add_option("--group", groups.groups, "A group the user belongs to (repeatable)");
  gr->callback([&ctx] { ctx.exitCode = Groups(ctx, groups); });

  auto *l = acl->add_subcommand("list", "List who has read-only, read/write, no access or custom rights");
  l->add_option("NAME", list.name, "Share name")->required();
  l->add_flag("--share-lists", list.shareLists,
              "The file services' read, write and refused lists (users and groups only) instead");
  l->callback([&ctx] { ctx.exitCode = List(ctx, list); });
});

}  // namespace
