#pragma once
/* Subcommands register themselves: each cmd_<group>.cpp holds a static Registrar whose setup
 * function adds its subcommands to the application. */
#include <CLI/CLI.hpp>
#include <json/json.h>
#include <functional>
#include <string>

namespace tavocli {

struct Context {
  bool json = false;
  std::string root;   /* --root, empty when not given */
  int exitCode = 0;   /* set by the command's callback */
};

using Setup = std::function<void(CLI::App &app, Context &ctx)>;

struct Registrar {
  explicit Registrar(Setup setup);
};

/* Reports the failure of a library call from the last error: "tavoshare: <message> [0x%04X NAME]"
 * on stderr, or {"error": {...}} with --json. Returns 1 for ctx.exitCode. */
int Fail(const Context &ctx, const std::string &message);
/* Reports a failure with an explicit code (usage problems found by the command itself). */
int FailCode(const Context &ctx, const std::string &message, int code);
/* Reports a finished action on a share: "<name>: <what>", or {"name", "result"} with --json. Returns 0. */
int Done(const Context &ctx, const std::string &name, const std::string &what);
/* Prints a JSON document (styled) on stdout. */
void PrintJson(const Json::Value &doc);
/* Reads a password from standard input: the first line, without its newline. */
std::string ReadPasswordStdin();
/* Wipes a secret held in a string. */
void Wipe(std::string &secret);
/* The share record as the JSON object `show` prints. */
Json::Value ShareToJson(const struct _TAVOSHARE *pShare);

}  // namespace tavocli
