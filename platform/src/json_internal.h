#pragma once
/* Text pieces the JSON value and its writers share. */
#include <string>

namespace Json::detail {

/* The two-character escapes: the letter after the backslash and the byte it stands for. */
constexpr struct {
  char letter;
  char byte;
} kEscapes[] = {{'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}};

/* The letter that escapes byte, or 0 when it has none. */
constexpr char EscapeLetter(char byte) {
  for (const auto &e : kEscapes)
    if (e.byte == byte) return e.letter;
  return 0;
}

/* The byte an escape letter stands for, or 0 when it is no such letter. */
constexpr char EscapedByte(char letter) {
  for (const auto &e : kEscapes)
    if (e.letter == letter) return e.byte;
  return 0;
}

/* A double as the writers print it: 17 significant digits, ".0" added where the text would
 * read as an integer; infinities as the out-of-range literals 1e+9999 and -1e+9999, NaN as null. */
std::string DoubleText(double value);
/* A quoted string: the JSON escapes, other controls as \u00XX, and with escapeNonAscii every
 * character beyond ASCII as \uXXXX (a surrogate pair beyond the first plane). */
void AppendQuoted(std::string &out, const char *text, size_t length, bool escapeNonAscii);

}  // namespace Json::detail
