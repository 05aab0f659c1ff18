/* snap bind|unbind|take|list: snapshot browsing mounts and the share's snapshots. */
#include <time.h>

#include <iostream>

#include <tavo/snapshot.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

// Runs the `snap` commands, each of which looks up its share by name through Fetch and works on
// that record until the handler returns. Browse serves both bind and unbind, Take creates a
// snapshot and prints the name it got, and List pairs each snapshot with its time. Fetch gives
// null on a failed lookup and reports nothing, so each handler prints the error itself.
tavo::SharePtr Fetch(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

int Browse(tavocli::Context &ctx, const std::string &name, bool bind) {
  tavo::SharePtr share = Fetch(name);
  if (!share) return tavocli::Fail(ctx, "no share named " + name);
  int rc = bind ? TAVOShareSnapBind(share.get()) : TAVOShareSnapUnbind(share.get());
  // One error code stands for two causes, so the share's encryption flag decides which explanation
  // is given.
  if (rc < 0 && VESKCErrGet() == ERR_NOT_SUPPORTED) {
    bool encrypted = (share->status & TAVO_SHARE_STATUS_ENCRYPTION) != 0;
    return tavocli::Fail(ctx, encrypted ? name + " is an encrypted share; its snapshots cannot be browsed"
                                        : "the volume of " + name + " is not btrfs; it has no snapshots");
  }
  if (rc < 0) return tavocli::Fail(ctx, std::string("cannot ") + (bind ? "bind" : "unbind") + " the snapshots of " + name);
  // Unbind tells by a return of 1 that a mount was taken away; any other non-negative result is
  // reported as "was not bound", still a success.
  const char *what = bind ? "bound" : (rc == 1 ? "unbound" : "was not bound");
  return tavocli::Done(ctx, name, what);
}

int Take(tavocli::Context &ctx, const std::string &name, const std::string &snapName) {
  tavo::SharePtr share = Fetch(name);
  if (!share) return tavocli::Fail(ctx, "no share named " + name);
  char taken[256];
  // A null name leaves the naming to the library. The name in use comes back in taken, which is
  // why that is printed and not snapName.
  if (TAVOShareSnapTake(share.get(), snapName.empty() ? nullptr : snapName.c_str(), taken, sizeof(taken)) < 0)
    return tavocli::Fail(ctx, "cannot take a snapshot of " + name);
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["snapshot"] = taken;
    tavocli::PrintJson(doc);
  } else {
    tavocli::Out() << taken << "\n";
  }
  return 0;
}

std::string UtcText(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // gmtime_r converts to UTC, which the literal Z in the format relies on: 0 becomes
  // "1970-01-01T00:00:00Z". That is 20 characters for a four-digit year, well within buf.
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int List(tavocli::Context &ctx, const std::string &name) {
  tavo::SharePtr share = Fetch(name);
  if (!share) return tavocli::Fail(ctx, "no share named " + name);
  PVESKSZLIST raw = nullptr;
  int n = TAVOShareSnapList(share.get(), &raw);
  // Wrapped before n is checked, so the list is released on the error return as well.
  tavo::SzListPtr list(raw);
  if (n < 0) return tavocli::Fail(ctx, "cannot list the snapshots of " + name);
  Json::Value snaps(Json::arrayValue);
  for (int i = 0; i < n; ++i) {
    const char *snap = VESKCSzListGet(list.get(), static_cast<size_t>(i));
    long long taken = 0;
    // One unreadable time ends the whole listing. In text mode the lines before it are already
    // out; in JSON mode nothing has been printed yet.
    if (TAVOShareSnapTimeGet(share.get(), snap, &taken) < 0) return tavocli::Fail(ctx, std::string("cannot read ") + snap);
    if (ctx.json) {
      Json::Value item;
      item["name"] = snap;
      // The cast picks one jsoncpp constructor: where Int64 is long, a plain long long would be
      // ambiguous.
      item["time"] = static_cast<Json::Int64>(taken);
      item["utc"] = UtcText(taken);
      snaps.append(item);
    } else {
      tavocli::Out() << snap << "\t" << UtcText(taken) << "\n";
    }
  }
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["snapshots"] = snaps;
    tavocli::PrintJson(doc);
  }
  return 0;
}

tavocli::Registrar snapRegistrar({"snap"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static so that they outlive this lambda; all four subcommands share name. An empty snapName
  // means --name was not given.
  static std::string name, snapName;
  auto *snap = tavocli::Group(app, "snap", "Share snapshots: browsing mounts, taking and listing snapshots");
  auto *bind = snap->add_subcommand("bind", "Mount the share's snapshots read-only on <share>/#snapshot");
  bind->add_option("NAME", name, "Share name")->required();
  bind->callback([&ctx] { ctx.exitCode = Browse(ctx, name, true); });
  auto *unbind = snap->add_subcommand("unbind", "Take the snapshot browsing mount away");
  unbind->add_option("NAME", name, "Share name")->required();
  unbind->callback([&ctx] { ctx.exitCode = Browse(ctx, name, false); });
  auto *take = snap->add_subcommand("take", "Take a read-only snapshot of the share (named after the time)");
  take->add_option("NAME", name, "Share name")->required();
  take->add_option("--name", snapName, "Snapshot name instead of the time");
  take->callback([&ctx] { ctx.exitCode = Take(ctx, name, snapName); });
  auto *list = snap->add_subcommand("list", "List the share's snapshots with the time each was taken (UTC)");
  list->add_option("NAME", name, "Share name")->required();
  list->callback([&ctx] { ctx.exitCode = List(ctx, name); });
});

}  // namespace
