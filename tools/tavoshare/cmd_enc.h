#pragma once
/* The --encrypt part of `create`, for the create command to call. */
#include <string>

#include "registry.h"

struct _TAVOSHARE;
struct _TAVOSHAREARGS;

namespace tavocli {

struct EncCreateOptions {
  bool encrypt = false;
  bool passwordStdin = false;
  bool autoMount = false;
};

/* Adds --encrypt, --password-stdin and --auto-mount to the create subcommand. */
void EncCreateAddOptions(CLI::App *create, EncCreateOptions &opts);
/* Before TAVOShareCreate: with --encrypt, reads the password from standard input, applies the
 * password rule, puts it into the argument record (the creation saves the key files) and marks
 * the record as an encryption share (auto-decrypt with --auto-mount). 0 to go on, or the exit
 * status after reporting. */
int EncCreatePrepare(const Context &ctx, const EncCreateOptions &opts, struct _TAVOSHARE *pShare,
                     struct _TAVOSHAREARGS *pArgs);

}  // namespace tavocli
