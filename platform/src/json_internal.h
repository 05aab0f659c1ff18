#pragma once
/* Text pieces the JSON value and its writers share. */
#include <string>

namespace Json::detail {

/* A double as the writers print it: 17 significant digits, ".0" added where the text would
 * read as an integer; infinities as the out-of-range literals 1e+9999 and -1e+9999, NaN as null. */
std::string DoubleText(double value);
/* A quoted string: the JSON escapes, other controls as \u00XX, and with escapeNonAscii every
 * character beyond ASCII as \uXXXX (a surrogate pair beyond the first plane). */
void AppendQuoted(std::string &out, const char *text, size_t length, bool escapeNonAscii);

}  // namespace Json::detail
