#pragma once
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* Number of UTF-8 characters; -1 for invalid UTF-8. */
TAVO_EXPORT int VESKCUnicodeUTF8StrCountChar(const char *sz);
/* Case-insensitive compare of UTF-8 strings (ASCII and the simple Unicode case folds). */
TAVO_EXPORT int VESKCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
/* Bytes of the longest prefix of sz with at most maxChars characters. */
TAVO_EXPORT size_t VESKCUnicodeUTF8PrefixBytes(const char *sz, size_t maxChars);
TAVO_END_DECLS
