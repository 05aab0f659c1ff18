#pragma once
/* Passwords reach the command line through standard input only, never its arguments. */
#include <string>

namespace tavocli {

struct Context;

/* Reads a password from standard input: the first line, without its newline. */
std::string ReadPasswordStdin();
/* Wipes a secret held in a string. */
void Wipe(std::string &secret);
/* The rule of encryption passwords that the password breaks ("the password needs at least 8
 * bytes", ...), or "" when it obeys them all. */
std::string PasswordProblem(const std::string &password);
/* The password from standard input; one that breaks the rule is reported by the rule it breaks
 * (false, with the exit status in exitCode), since no key could ever match it. */
bool TakePassword(Context &ctx, std::string &password, int &exitCode);

}  // namespace tavocli
