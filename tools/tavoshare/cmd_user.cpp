/* user add / user del: the users of a sandbox root, for its file services. */
#include <string>
#include <vector>

#include <tavo/sandbox.h>

#include "output.h"
#include "password.h"
#include "registry.h"

namespace {

// Reads the password without asking whether the flag was given, since the parser lets no run
// through without --password-stdin.
int Add(tavocli::Context &ctx, const std::string &name, const std::vector<std::string> &groups) {
  std::string password = tavocli::ReadPasswordStdin();
  std::vector<const char *> list;
  // The list borrows the characters of the strings in groups, so groups must stay unchanged until
  // the library call returns.
  for (const auto &g : groups) list.push_back(g.c_str());
  // The null entry marks the end, as no count is passed: staff and media become {"staff", "media",
  // nullptr}, and no groups at all become {nullptr}.
  list.push_back(nullptr);
  int rc = TAVOSandboxUserAdd(name.c_str(), list.data(), password.c_str());
  // Wiped before the result is tested, so the failure return does not leave the password behind
  // either.
  tavocli::Wipe(password);
  if (rc < 0) return tavocli::Fail(ctx, "cannot add the user " + name);
  return tavocli::Done(ctx, name, "user added");
}

int Del(tavocli::Context &ctx, const std::string &name) {
  if (TAVOSandboxUserDel(name.c_str()) < 0) return tavocli::Fail(ctx, "cannot delete the user " + name);
  return tavocli::Done(ctx, name, "user deleted");
}

tavocli::Registrar userRegistrar({"user"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *user = tavocli::Group(app, "user", "Users of a sandbox root (the real root's users are the system's)");

  // The add and delete verbs keep separate static names, each bound to its own NAME option and
  // outliving this lambda.
  static std::string addName;
  static std::vector<std::string> groups;
  static bool passwordStdin = false;
  auto *add = user->add_subcommand("add", "Add a user to the root's passwd, groups and Samba password database");
  add->add_option("NAME", addName, "User name")->required();
  add->add_option("--group", groups, "Also a member of this group (made when missing); repeatable");
  // The variable is never read. Being required is what counts: the user has to state that the
  // password comes from standard input.
  add->add_flag("--password-stdin", passwordStdin, "Read the Samba password from the first line of standard input")
      ->required();
  add->callback([&ctx] { ctx.exitCode = Add(ctx, addName, groups); });

  static std::string delName;
  auto *del = user->add_subcommand("delete", "Remove a user, his memberships and his Samba account");
  del->alias("del");  // the verb of earlier releases
  del->add_option("NAME", delName, "User name")->required();
  del->callback([&ctx] { ctx.exitCode = Del(ctx, delName); });
});

}  // namespace
