/* move: a share to another volume, or re-created on its own volume with new btrfs properties. */
#include <string>

#include <tavoshare.h>

#include "registry.h"
#include "volume_argument.h"
#include "work_progress.h"

namespace {

// Moves a share in one library call that reports progress, then reads the share again to print
// where it now lives. The parser fills a static MoveOptions, Move turns it into share arguments
// and a resolved volume path, and Problem words a failure from the library's error code.
struct MoveOptions {
  std::string name, volume;
  bool nodatacow = false;
  bool compression = false;
};

std::string Problem(const MoveOptions &o, int code) {
  switch (code) {
    case ERR_SHARE_NOT_FOUND: return "no share named " + o.name;
    case ERR_NO_SPACE: return o.volume + " has no room for " + o.name;
    // One code covers two situations, a foreign folder in the way and a move onto the same volume
    // that changes no property, so the message names both.
    case ERR_PATH_EXISTS: return "a folder " + o.name + " exists on " + o.volume +
                                 " (moving onto its own volume needs other --nodatacow or --compression)";
    case ERR_NOT_ENCRYPTED: return o.name + " is unlocked; lock it before moving";
    case ERR_MOUNT_POINT: return "something is mounted inside " + o.name;
    case ERR_VOLUME_INFO_FAILED: return "no volume " + o.volume + " exists";
    case ERR_VOLUME_READ_ONLY: return o.volume + " is read-only";
    default: return "cannot move " + o.name + " to " + o.volume;
  }
}

int Move(tavocli::Context &ctx, const MoveOptions &o) {
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  if (!args) return tavocli::Fail(ctx, "out of memory");
  // Both properties are set explicitly: a flag that was not given is passed as 0.
  TAVOShareArgsSetNodatacow(args.get(), o.nodatacow ? 1 : 0);
  TAVOShareArgsSetCompression(args.get(), o.compression ? 1 : 0);
  // The library gets the resolved path; messages keep the volume as the user typed it.
  std::string volume = tavocli::VolumeArgumentPath(o.volume);
  int rc;
  {
    // The block ends the progress display before any result is printed. The object must outlive
    // the call, which passes its address to the callback.
    tavocli::WorkProgress progress("moving " + o.name, ctx.json, TAVO_PROGRESS_BYTES);
    rc = TAVOShareMove(o.name.c_str(), volume.c_str(), tavocli::WorkProgress::Callback, &progress, args.get());
  }
  if (rc != 0) return tavocli::FailCode(ctx, Problem(o, VESKCErrGet()), VESKCErrGet());
  TAVOSHARE *raw = nullptr;
  // The move is already done at this point, so the message says so rather than inviting a second
  // try.
  if (TAVOShareGet(o.name.c_str(), &raw) != 0) return tavocli::Fail(ctx, "moved, but cannot read " + o.name);
  tavo::SharePtr share(raw);
  return tavocli::Print(ctx, o.name + ": moved to " + share->path, tavocli::ShareToJson(share.get()));
}

tavocli::Registrar moveRegistrar({"move"}, [](CLI::App &app, tavocli::Context &ctx) {
  static MoveOptions o;
  auto *move = app.add_subcommand("move", "Move a share to another volume, or re-create it with new btrfs properties");
  move->add_option("NAME", o.name, "Share name")->required();
  move->add_option("VOLUME", o.volume, "Destination volume (its mount path)")->required();
  move->add_flag("--nodatacow", o.nodatacow, "Switch copy-on-write of data off on the new subvolume (btrfs)");
  move->add_flag("--compression", o.compression, "Switch compression on for the new subvolume (btrfs)");
  move->callback([&ctx] { ctx.exitCode = Move(ctx, o); });
});

}  // namespace
