#pragma once
/* What a command prints: one success line or one JSON document on stdout, failures as
 * "tavoshare: <message> [0x%04X NAME]" on stderr or {"error": {...}} on stdout. */
#include <tavo/json.h>
#include <istream>
#include <ostream>
#include <string>

namespace tavocli {

/* Exit statuses of every command. */
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; /* the operation, or an item of a batch, failed */
constexpr int kExitUsage = 2;  /* unknown command or option, missing or extra argument */

struct Context {
  bool json = false;
  std::string root;  /* --root, empty when not given */
  int exitCode = 0;  /* set by the command's callback */
};

/* "0x%04X" of a code. */
std::string Hex(int code);
/* The error object of every failure: {"code": "0x1400", "name": "ERR_SHARE_NOT_FOUND", "message": ...}. */
Json::Value ErrorJson(int code, const std::string &message);
/* Reports a failed library call from the last error. Returns kExitFailed for ctx.exitCode. */
int Fail(const Context &ctx, const std::string &message);
/* Reports a failure with an explicit code (problems the command finds itself). Returns kExitFailed. */
int FailCode(const Context &ctx, const std::string &message, int code);
/* Reports a usage error: "tavoshare: <message>" on stderr, or the JSON error form with
 * ERR_INVALID_ARGUMENT. Returns kExitUsage. */
int Usage(bool json, const std::string &message);
/* Prints a command's result: the line on stdout, or the document with --json. Returns kExitOk. */
int Print(const Context &ctx, const std::string &line, const Json::Value &doc);
/* The short form for an action on a share: "<name>: <what>", or {"name", "result"}. Returns kExitOk. */
int Done(const Context &ctx, const std::string &name, const std::string &what);
/* The text with its control characters (C0, DEL and C1) written as "\xNN": names and comments
 * come from the share database, and an escape sequence in one must not reach the terminal. */
std::string Printable(const std::string &text);
/* Prints a JSON document (styled) on stdout. */
void PrintJson(const Json::Value &doc);
/* Writes the text on stdout, or on stderr (unbuffered: one write for the text), through the C
 * library's streams; std::cout shares the former's buffer, so the order of the output holds. */
void WriteOut(const std::string &text);
void WriteErr(const std::string &text);

/* std::cout, std::cerr, std::cin, set up on the first call (standard_streams.h): what prints
 * through them pays for the C++ streams and their locale, the common output above does not. */
std::ostream &Out();
std::ostream &Err();
std::istream &In();

}  // namespace tavocli
