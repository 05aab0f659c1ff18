/*
 * Carries the results and errors of the commands to the standard streams, as text or as JSON
 * depending on the context. Fail and FailCode meet in Report, and Done builds on Print, so the
 * choice of form is made in few places, and each helper returns the exit status that its caller
 * passes on. Plain output goes through the C library's streams, while Out, Err and In set up the
 * C++ streams on first use.
 */
#include "output.h"

#include <cstdio>
#include <ios>

#include "standard_streams.h"

#include <tavoshare.h>

namespace tavocli {

std::string Hex(int code) {
  char buf[16];
  // The mask keeps the low 16 bits, so a negative code still gives four digits: -1 becomes
  // "0xFFFF".
  snprintf(buf, sizeof(buf), "0x%04X", code & 0xFFFF);
  return buf;
}

Json::Value ErrorJson(int code, const std::string &message) {
  Json::Value error;
  error["code"] = Hex(code);
  error["name"] = VESKCErrName(code);
  error["message"] = message;
  return error;
}

// With JSON the error goes to standard output like a result, so a reader tells them apart by the
// "error" member or the exit status. Only the text form uses standard error.
static void Report(bool json, const std::string &message, int code) {
  if (json) {
    Json::Value doc;
    doc["error"] = ErrorJson(code, message);
    PrintJson(doc);
  } else {
    WriteErr("tavoshare: " + Printable(message) + " [" + Hex(code) + " " + VESKCErrName(code) + "]\n");
  }
}

int FailCode(const Context &ctx, const std::string &message, int code) {
  Report(ctx.json, message, code);
  return kExitFailed;
}

// The last error is read here, so a library call made between the failure and this one could
// replace the code.
int Fail(const Context &ctx, const std::string &message) { return FailCode(ctx, message, VESKCErrGet()); }

int Usage(bool json, const std::string &message) {
  // A usage error is the caller's, not the library's: its text form carries no code.
  if (json) {
    Report(json, message, ERR_INVALID_ARGUMENT);
  } else {
    WriteErr("tavoshare: " + Printable(message) + "\n");
  }
  return kExitUsage;
}

int Print(const Context &ctx, const std::string &line, const Json::Value &doc) {
  if (ctx.json) {
    PrintJson(doc);
  } else {
    WriteOut(Printable(line) + "\n");
  }
  return kExitOk;
}

int Done(const Context &ctx, const std::string &name, const std::string &what) {
  Json::Value doc;
  doc["name"] = name;
  doc["result"] = what;
  return Print(ctx, name + ": " + what, doc);
}

std::string Printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F, in UTF-8 0xC2 followed by 0x80 to 0x9F.
    bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // Other bytes pass unchanged, including the rest of UTF-8: C3 A9 is kept, and so is C2 A9,
    // because A9 masked with E0 gives A0 and not 80.
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += static_cast<char>(c);
      continue;
    }
    // For a C1 control the index moves on to the second byte, so the pair gives one escape: C2 9B
    // becomes "\x9B". A lone 1B becomes "\x1B", and a newline "\x0A", which keeps a message on one
    // line.
    unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : c;
    char buf[8];
    snprintf(buf, sizeof(buf), "\\x%02X", value);
    out += buf;
  }
  return out;
}

void PrintJson(const Json::Value &doc) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  WriteOut(Json::writeString(builder, doc) + "\n");
}

// Written by length and not as a C string, so a null byte inside the text does not cut it short.
void WriteOut(const std::string &text) { fwrite(text.data(), 1, text.size(), stdout); }

void WriteErr(const std::string &text) { fwrite(text.data(), 1, text.size(), stderr); }

namespace {
// A local static is built once, by the first caller. Its construction readies the standard C++
// streams, and its destruction at exit flushes them.
void SetUpStreams() { static const std::ios_base::Init streams; }
}  // namespace

std::ostream &Out() {
  SetUpStreams();
  return TAVO_STANDARD_OUT;
}

std::ostream &Err() {
  SetUpStreams();
  return TAVO_STANDARD_ERR;
}

std::istream &In() {
  SetUpStreams();
  return TAVO_STANDARD_IN;
}

}  // namespace tavocli
