/* switch: btrfs compression of an existing share on or off (folders only; data stays). */
#include <string>

#include <tavoshare.h>

#include "registry.h"
#include "work_progress.h"

namespace {

/* The switch's progress callback has no data of its own; one switch runs per process. */
tavocli::WorkProgress *g_progress = nullptr;
// Only the first count is passed on and the user pointer is ignored, because the progress object
// is found through g_progress. While that is null the call does nothing.
void OnFolders(unsigned long long count, unsigned long long, unsigned long long, void *) {
  if (g_progress) tavocli::WorkProgress::CountCallback(count, 0, 0, g_progress);
}

// Gives only the wording. The caller passes the same code to FailCode, so an unlisted error still
// shows its own code beside the general message.
std::string Problem(const std::string &name, int code) {
  switch (code) {
    case ERR_SHARE_NOT_FOUND: return "no share named " + name;
    case ERR_NOT_SUPPORTED: return name + " is not a btrfs subvolume (or a cluster share)";
    default: return "cannot switch compression of " + name;
  }
}

int SwitchCompression(tavocli::Context &ctx, const std::string &name, const std::string &state) {
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  if (!args) return tavocli::Fail(ctx, "out of memory");
  // The parser's IsMember check lets only "on" and "off" through, so everything but "on" can be
  // taken as off here.
  TAVOShareArgsSetCompression(args.get(), state == "on" ? 1 : 0);
  int rc;
  {
    // The block ends the life of the progress object before a result or error is printed, and rc
    // is declared outside to survive it.
    tavocli::WorkProgress progress("switching " + name, ctx.json, TAVO_PROGRESS_ITEMS);
    g_progress = &progress;
    rc = TAVOShareSwitch(name.c_str(), OnFolders, args.get());
    // Cleared while progress still exists, so OnFolders can never follow a pointer to a destroyed
    // object.
    g_progress = nullptr;
  }
  if (rc != 0) return tavocli::FailCode(ctx, Problem(name, VESKCErrGet()), VESKCErrGet());
  return tavocli::Done(ctx, name, "compression " + state);
}

tavocli::Registrar switchRegistrar({"switch"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string name, state;
  auto *sw = app.add_subcommand("switch", "Switch btrfs compression of a share on or off (new writes only)");
  sw->add_option("NAME", name, "Share name")->required();
  sw->add_option("--compression", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  sw->callback([&ctx] { ctx.exitCode = SwitchCompression(ctx, name, state); });
});

}  // namespace
