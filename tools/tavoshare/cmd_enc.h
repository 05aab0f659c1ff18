#pragma once
/* The --encrypt part of `create`, for the create command to call. */
#include <string>

#include "registry.h"

struct _TAVOSHARE;

namespace tavocli {

struct EncCreateOptions {
  bool encrypt = false;
  bool passwordStdin = false;
  bool autoMount = false;
};

/* Adds --encrypt, --password-stdin and --auto-mount to the create subcommand. */
void EncCreateAddOptions(CLI::App *create, EncCreateOptions &opts);
/* Before TAVOShareCreate: with --encrypt, reads the password from standard input, applies the
 * password rule and marks the record as an encryption share (auto-decrypt with --auto-mount).
 * 0 to go on (password filled when encrypting), or the exit status 1 after reporting. */
int EncCreatePrepare(const Context &ctx, const EncCreateOptions &opts, struct _TAVOSHARE *pShare, std::string &password);
/* After TAVOShareCreate succeeded: saves the key files; wipes the password. 0 or 1. */
int EncCreateFinish(const Context &ctx, const EncCreateOptions &opts, const struct _TAVOSHARE *pShare, std::string &password);

}  // namespace tavocli
