/* enc mount|unmount|verify|import: encrypted shares. */
#include <iostream>

#include <tavoshare.h>

#include "cmd_enc.h"
#include "registry.h"

namespace tavocli {

// Handles share encryption for the create command, through EncCreateAddOptions and
// EncCreatePrepare, and for the enc commands that mount, unmount, verify and import. A password is
// read from standard input and wiped right after the library call that uses it, before that call's
// result is examined. The enc commands share one static EncArgs, which the parser fills before a
// callback runs. PasswordFailed turns the library's last error into a message for mount, unmount
// and verify.
void EncCreateAddOptions(CLI::App *create, EncCreateOptions &opts) {
  create->add_flag("--encrypt", opts.encrypt, "Make an encrypted share (password from --password-stdin)");
  create->add_flag("--password-stdin", opts.passwordStdin, "Read the encryption password from standard input");
  create->add_flag("--auto-mount", opts.autoMount, "Keep an auto-mount key so the share mounts at boot");
}

int EncCreatePrepare(const Context &ctx, const EncCreateOptions &opts, TAVOSHARE *pShare, struct _TAVOSHAREARGS *pArgs) {
  // Without --encrypt neither record is touched and standard input is not read. --auto-mount on
  // its own is a usage error rather than being ignored.
  if (!opts.encrypt) {
    if (opts.autoMount) return Usage(ctx.json, "--auto-mount needs --encrypt; see 'tavoshare create --help'");
    return 0;
  }
  if (!opts.passwordStdin) return Usage(ctx.json, "--encrypt needs --password-stdin; see 'tavoshare create --help'");
  std::string password = ReadPasswordStdin();
  // An empty problem means the password is acceptable. The test comes before anything is stored,
  // so a refused password leaves both records unchanged.
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    Wipe(password);
    return FailCode(ctx, problem, ERR_INVALID_PASSWORD);
  }
  // The creation saves the key files itself, so a failure at any step leaves no share behind.
  int rc = TAVOShareArgsSetEncryptPassword(pArgs, password.c_str());
  Wipe(password);
  // rc is tested first, so the share is not marked encrypted unless the password went into the
  // argument record. Auto-decrypt is set in both cases, to 1 or 0, so it does not depend on what
  // the record held before.
  if (rc < 0 || VESKShareIsEncryptionSet(pShare, 1) < 0 || VESKShareIsAutoDecryptSet(pShare, opts.autoMount ? 1 : 0) < 0)
    return Fail(ctx, "cannot mark the share encrypted");
  return 0;
}

}  // namespace tavocli

namespace {

// One set of arguments for all four enc commands, each of which uses its own part: file and
// autoMount matter only to import. passwordStdin takes the required flag of mount and verify;
// their code reads the password without looking at it.
struct EncArgs {
  std::string name;
  std::string file;
  bool passwordStdin = false;
  bool autoMount = false;
};

// Picks the message from the library's last error code, so nothing that changes that code may run
// between the failed call and this one. The text in what is used when no case matches.
int PasswordFailed(tavocli::Context &ctx, const std::string &name, const std::string &what) {
  switch (VESKCErrGet()) {
    case ERR_WRONG_PASSWORD: return tavocli::Fail(ctx, "wrong password: it does not match the key of " + name);
    case ERR_SHARE_NOT_FOUND: return tavocli::Fail(ctx, "no share named " + name);
    case ERR_NOT_ENCRYPTED: return tavocli::Fail(ctx, name + " is not an encrypted share");
    case ERR_KEY_FILE_MISSING: return tavocli::Fail(ctx, name + " has no key file");
    default: return tavocli::Fail(ctx, what);
  }
}

int Mount(tavocli::Context &ctx, const EncArgs &args) {
  std::string password;
  int exitCode = 0;
  // On false no password was taken, and exitCode holds the status to return.
  if (!tavocli::TakePassword(ctx, password, exitCode)) return exitCode;
  int rc = TAVOShareEncShareMount(args.name.c_str(), password.c_str());
  tavocli::Wipe(password);
  if (rc < 0) return PasswordFailed(ctx, args.name, "cannot mount " + args.name);
  return tavocli::Done(ctx, args.name, "unlocked");
}

int Unmount(tavocli::Context &ctx, const EncArgs &args) {
  if (TAVOShareEncShareUnmount(args.name.c_str()) < 0) return PasswordFailed(ctx, args.name, "cannot unmount " + args.name);
  return tavocli::Done(ctx, args.name, "locked");
}

int Verify(tavocli::Context &ctx, const EncArgs &args) {
  std::string password;
  int exitCode = 0;
  if (!tavocli::TakePassword(ctx, password, exitCode)) return exitCode;
  TAVOSHARE *raw = nullptr;
  // The password was read before the share is looked up, so this early return has to wipe it as
  // well.
  if (TAVOShareGet(args.name.c_str(), &raw) < 0) {
    tavocli::Wipe(password);
    return tavocli::Fail(ctx, "no share named " + args.name);
  }
  tavo::SharePtr share(raw);
  int rc = TAVOShareEncKeyVerify(share.get(), password.c_str());
  tavocli::Wipe(password);
  if (rc < 0) return PasswordFailed(ctx, args.name, "the password does not open " + args.name);
  return tavocli::Done(ctx, args.name, "password matches");
}

int Import(tavocli::Context &ctx, const EncArgs &args) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(args.name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + args.name);
  tavo::SharePtr share(raw);
  if (TAVOShareEncKeyFileImport(args.file.c_str(), args.autoMount ? 1 : 0, share.get()) < 0)
    return tavocli::Fail(ctx, "cannot import the key file " + args.file);
  // An auto-mount import turns auto-decrypt on in the record; the database keeps it.
  if (args.autoMount && TAVOShareUpdate(share.get()) < 0) return tavocli::Fail(ctx, "cannot save " + args.name);
  return tavocli::Done(ctx, args.name, "key imported");
}

tavocli::Registrar encRegistrar({"enc"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static, so the fields bound to the options outlive this function; it also lets the callbacks
  // use args without capturing it.
  static EncArgs args;
  auto *enc = tavocli::Group(app, "enc", "Encrypted shares: mount, unmount, verify, import key files");

  auto *mount = enc->add_subcommand("mount", "Unlock an encrypted share (password from standard input)");
  mount->add_option("NAME", args.name, "Share name")->required();
  // Being required, the flag makes the caller say that standard input carries the password; the
  // parser rejects the command without it before Mount runs.
  mount->add_flag("--password-stdin", args.passwordStdin, "Read the password from standard input")->required();
  mount->callback([&ctx] { ctx.exitCode = Mount(ctx, args); });

  auto *unmount = enc->add_subcommand("unmount", "Lock an encrypted share");
  unmount->add_option("NAME", args.name, "Share name")->required();
  unmount->callback([&ctx] { ctx.exitCode = Unmount(ctx, args); });

  auto *verify = enc->add_subcommand("verify", "Check a password against the share's key file");
  verify->add_option("NAME", args.name, "Share name")->required();
  verify->add_flag("--password-stdin", args.passwordStdin, "Read the password from standard input")->required();
  verify->callback([&ctx] { ctx.exitCode = Verify(ctx, args); });

  auto *import = enc->add_subcommand("import", "Install key files from a file: a share key file, or with "
                                                "--auto-mount the password wrapped with the share salt");
  import->add_option("NAME", args.name, "Share name")->required();
  import->add_option("FILE", args.file, "Key file to import")->required();
  import->add_flag("--auto-mount", args.autoMount, "The file is an auto-mount key file; mount the share at boot");
  import->callback([&ctx] { ctx.exitCode = Import(ctx, args); });
});

}  // namespace
