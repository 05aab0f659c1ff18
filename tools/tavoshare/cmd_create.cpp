/* create: a new share on a volume. */
#include <iostream>
#include <string>

#include <tavoshare.h>

#include "cmd_enc.h"
#include "new_share_path.h"
#include "registry.h"

namespace {

// Builds a share record and an argument record from the command line and hands both to
// TAVOShareCreate. The parser fills one static CreateOptions; Create then works out the path, sets
// the record's fields, lets EncCreatePrepare add the encryption part and creates the share last. A
// failure in any earlier step returns before TAVOShareCreate is reached.
struct CreateOptions {
  std::string name;
  std::string volume;
  std::string comment;
  bool commentGiven = false;
  bool nodatacow = false;
  bool compression = false;
  bool acl = false;
  tavocli::EncCreateOptions enc;
};

int Create(tavocli::Context &ctx, const CreateOptions &o) {
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  if (!share || !args) return tavocli::Fail(ctx, "out of memory");
  std::string path;
  if (int rc = tavocli::NewSharePath(ctx, o.volume, o.name, path); rc != 0) return rc;
  // The commentGiven flag, not an empty string, decides whether the comment is set, so an empty
  // comment can be given on purpose.
  if (VESKShareNameSet(share.get(), o.name.c_str()) < 0 || VESKSharePathSet(share.get(), path.c_str()) < 0 ||
      (o.commentGiven && VESKShareCommentSet(share.get(), o.comment.c_str()) < 0))
    return tavocli::Fail(ctx, "cannot create share " + o.name);
  if (o.acl && VESKShareACLStatusSet(share.get(), 1) < 0) return tavocli::Fail(ctx, "cannot create share " + o.name);
  TAVOShareArgsSetNodatacow(args.get(), o.nodatacow ? 1 : 0);
  TAVOShareArgsSetCompression(args.get(), o.compression ? 1 : 0);
  // Comes after the path and the record's fields were accepted, so a password is not read from
  // standard input for a request that has already failed.
  if (int rc = tavocli::EncCreatePrepare(ctx, o.enc, share.get(), args.get()); rc != 0) return rc;
  if (TAVOShareCreate(share.get(), args.get()) < 0) return tavocli::CreateFailed(ctx, o.volume, o.name);
  return tavocli::Print(ctx, "created " + o.name + " at " + path, tavocli::ShareToJson(share.get()));
}

tavocli::Registrar createRegistrar({"create"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static because the parser and the callback use it after this function has returned.
  static CreateOptions o;
  auto *create = app.add_subcommand("create", "Create a share on a volume");
  create->add_option("NAME", o.name, "Share name")->required();
  create->add_option("--volume", o.volume, "Volume (system path, /volume1)")->required();
  create->add_option("--comment", o.comment, "Comment")->each([](const std::string &) { o.commentGiven = true; });
  create->add_flag("--nodatacow", o.nodatacow, "Switch copy-on-write of data off (btrfs)");
  create->add_flag("--compression", o.compression, "Switch compression on (btrfs)");
  create->add_flag("--acl", o.acl, "Make it an ACL share: the folder gets the default ACL");
  tavocli::EncCreateAddOptions(create, o.enc);
  create->callback([&ctx] { ctx.exitCode = Create(ctx, o); });
});

}  // namespace
