#pragma once
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* snprintf that fails with -1 (ERR_BUFFER_TOO_SMALL) when the text does not fit; the buffer
 * then holds the truncated text. Length on success. */
TAVO_EXPORT int VESKCStrSnprintf(char *szBuf, size_t cbBuf, const char *szFormat, ...) __attribute__((format(printf, 3, 4)));
/* strtok_r over a copy-free cursor: returns the next token of *pszCursor split at any of szDelim. */
TAVO_EXPORT char *VESKCStrTok(char **pszCursor, const char *szDelim);
/* strlcpy: copies with truncation, returns strlen(src). */
TAVO_EXPORT size_t VESKCStrlcpy(char *szDst, const char *szSrc, size_t cbDst);
TAVO_END_DECLS
