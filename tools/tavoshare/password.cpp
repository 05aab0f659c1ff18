/*
 * Reads a password from one line of standard input and checks it against the library's rule.
 * TakePassword joins the steps: a rejected password is wiped before the error is reported, an
 * accepted one stays in the caller's string.
 */
#include "password.h"

#include <sodium.h>

#include <iostream>

#include <tavoshare.h>

#include "output.h"

namespace tavocli {

std::string ReadPasswordStdin() {
  std::string line;
  std::getline(tavocli::In(), line);
  // Input with CRLF line ends leaves a '\r' after getline, which would count as a byte of the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Wipe(std::string &secret) {
  // Zeroed before clear(), which only sets the length to 0 and would leave the bytes in memory.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

std::string PasswordProblem(const std::string &password) {
  if (TAVOShareEncIsValidPassword(password.c_str())) return "";
  // The library's rule, spelled out so that the user learns which part was broken.
  if (password.size() < 8) return "the password needs at least 8 bytes";
  if (password.size() > 64) return "the password may have at most 64 bytes";
  if (password.find('=') != std::string::npos) return "the password may not contain '='";
  if (password.find(',') != std::string::npos) return "the password may not contain ','";
  // Reached when the library refuses a password that passes the checks above.
  return "the password breaks the password rule (8 to 64 bytes, no '=' or ',')";
}

bool TakePassword(Context &ctx, std::string &password, int &exitCode) {
  password = ReadPasswordStdin();
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    Wipe(password);
    exitCode = FailCode(ctx, problem, ERR_INVALID_PASSWORD);
    return false;
  }
  return true;
}

}  // namespace tavocli
