/* transform: a plain share encrypted, or an encrypted share decrypted, in place or onto another
 * volume. */
#include <string>

#include <tavoshare.h>

#include "password.h"
#include "registry.h"
#include "share_json.h"
#include "volume_argument.h"
#include "work_progress.h"

namespace {

// Filled by the parser through references, then read by Transform. An empty volume means that the
// share stays on the volume it is on.
struct TransformOptions {
  std::string name, volume;
  bool encrypt = false;
  bool decrypt = false;
  bool passwordStdin = false;
};

// The volume argument is only for display: Transform passes what the user typed, or the derived
// folder when nothing was typed.
std::string Problem(const TransformOptions &o, const std::string &volume, int code) {
  switch (code) {
    case ERR_SHARE_NOT_FOUND: return "no share named " + o.name;
    case ERR_WRONG_PASSWORD: return "wrong password: it does not match the key of " + o.name;
    case ERR_KEY_FILE_MISSING: return o.name + " has no key file; unlock it with 'enc mount' first";
    case ERR_NO_SPACE: return volume + " has no room for " + o.name;
    case ERR_PATH_EXISTS: return "a folder " + o.name + " exists on " + volume;
    // Transform has already turned away a plain share given to --decrypt with this same code, so
    // here the code gets another reading: the share is unlocked.
    case ERR_NOT_ENCRYPTED: return o.name + " is unlocked; lock it before moving it to another volume";
    case ERR_MOUNT_POINT: return "something is mounted inside " + o.name;
    case ERR_VOLUME_INFO_FAILED: return "no volume " + volume + " exists";
    case ERR_VOLUME_READ_ONLY: return volume + " is read-only";
    case ERR_NOT_SUPPORTED: return o.name + " cannot go to " + volume + " (or is a cluster share)";
    default: return std::string("cannot ") + (o.encrypt ? "encrypt " : "decrypt ") + o.name;
  }
}

/* The destination: the volume given (a system path), else the folder that holds the share. */
std::string DestinationOf(const TransformOptions &o, const TAVOSHARE *pShare) {
  if (o.volume.empty()) {
    std::string path = pShare->path;
    // Cuts the last path component: in "/volume1/photos" the last slash is at index 8, so the
    // first 8 characters, "/volume1", remain.
    return path.substr(0, path.rfind('/'));
  }
  return tavocli::VolumeArgumentPath(o.volume);
}

int Transform(tavocli::Context &ctx, const TransformOptions &o) {
  // Equality catches both bad cases, neither flag and both flags. The parser already refuses both
  // together, so the usual way here is to give neither.
  if (o.encrypt == o.decrypt)
    return tavocli::Usage(ctx.json, "transform needs one of --encrypt and --decrypt; see 'tavoshare transform --help'");
  // Checked before the share is looked up, so a usage error is reported even when the name is
  // wrong too.
  if (!o.passwordStdin)
    return tavocli::Usage(ctx.json, "transform needs --password-stdin; see 'tavoshare transform --help'");
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(o.name.c_str(), &raw) != 0) return tavocli::FailCode(ctx, "no share named " + o.name, ERR_SHARE_NOT_FOUND);
  tavo::SharePtr share(raw);
  int encryption = 0;
  VESKShareIsEncryptionGet(share.get(), &encryption);
  // Both state checks come before the password is read, so a request that cannot apply ends
  // without waiting on standard input. They name their codes explicitly because no library call
  // failed.
  if (o.encrypt && encryption) return tavocli::FailCode(ctx, o.name + " is encrypted already", ERR_INVALID_ARGUMENT);
  if (o.decrypt && !encryption) return tavocli::FailCode(ctx, o.name + " is not an encrypted share", ERR_NOT_ENCRYPTED);

  std::string password;
  int exitCode = 0;
  // On false, TakePassword has put the exit status in exitCode, which is returned unchanged.
  if (!tavocli::TakePassword(ctx, password, exitCode)) return exitCode;
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  // A failed allocation becomes -1, so it shares the error return below with a refused password.
  // Neither case returns before the Wipe.
  int set = args ? TAVOShareArgsSetEncryptPassword(args.get(), password.c_str()) : -1;
  // The local copy is wiped as soon as the arguments have been given the password, before the
  // result is looked at and long before the slow transform begins.
  tavocli::Wipe(password);
  if (set != 0) return tavocli::Fail(ctx, "cannot take the password");

  std::string destination = DestinationOf(o, share.get());
  int rc;
  {
    // The progress object lives only for the call, and its address goes along as the callback's
    // user data, so no global is needed here as it is in switch.
    tavocli::WorkProgress progress((o.encrypt ? "encrypting " : "decrypting ") + o.name, ctx.json, TAVO_PROGRESS_BYTES);
    rc = TAVOShareTransform(o.name.c_str(), destination.c_str(), tavocli::WorkProgress::Callback, &progress, args.get());
  }
  if (rc != 0) {
    std::string shown = o.volume.empty() ? destination : o.volume;
    return tavocli::FailCode(ctx, Problem(o, shown, VESKCErrGet()), VESKCErrGet());
  }
  // The share is read again because its path can differ after a move to another volume, and the
  // printed line and JSON must show the new one. A failure here exits as failed although the
  // transform itself is done.
  if (TAVOShareGet(o.name.c_str(), &raw) != 0) return tavocli::Fail(ctx, "transformed, but cannot read " + o.name);
  // Frees the record read before the transform and takes over the fresh one.
  share.reset(raw);
  return tavocli::Print(ctx, o.name + (o.encrypt ? ": encrypted at " : ": decrypted at ") + share->path,
                        tavocli::ShareToJson(share.get()));
}

tavocli::Registrar transformRegistrar({"transform"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static, since the callback and the option bindings use it after this lambda returns.
  static TransformOptions o;
  auto *transform = app.add_subcommand("transform", "Encrypt a plain share or decrypt an encrypted one, keeping its name");
  transform->add_option("NAME", o.name, "Share name")->required();
  auto *encrypt = transform->add_flag("--encrypt", o.encrypt, "Encrypt the share (the new password from --password-stdin)");
  auto *decrypt = transform->add_flag("--decrypt", o.decrypt, "Decrypt the share (its password from --password-stdin)");
  // Makes the parser reject --encrypt together with --decrypt as a usage error, before Transform
  // runs.
  encrypt->excludes(decrypt);
  transform->add_flag("--password-stdin", o.passwordStdin, "Read the password from standard input");
  transform->add_option("--volume", o.volume, "Destination volume (default: the share's own, in place)");
  transform->callback([&ctx] { ctx.exitCode = Transform(ctx, o); });
});

}  // namespace
