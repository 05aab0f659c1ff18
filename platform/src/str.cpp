/* Bounded string helpers. */
#include <tavo/str.h>
#include <tavo/errors.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" {

// Formats, splits and copies C strings within the caller's buffers, with no allocation.
int VESKCStrSnprintf(char *szBuf, size_t cbBuf, const char *szFormat, ...) {
  if (!szBuf || cbBuf == 0 || !szFormat) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  va_list ap;
  va_start(ap, szFormat);
  int n = vsnprintf(szBuf, cbBuf, szFormat, ap);
  va_end(ap);
  if (n < 0) {
    szBuf[0] = '\0';
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // The shortened, terminated text stays in the buffer although the call fails.
  if (static_cast<size_t>(n) >= cbBuf) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  return n;
}

// Cuts the text in place and skips empty tokens: "a,,b" with "," yields "a", "b", then NULL. The
// cursor must point to writable text.
char *VESKCStrTok(char **pszCursor, const char *szDelim) {
  if (!pszCursor || !*pszCursor || !szDelim) return nullptr;
  char *p = *pszCursor + strspn(*pszCursor, szDelim);
  if (*p == '\0') {
    *pszCursor = p;
    return nullptr;
  }
  char *end = p + strcspn(p, szDelim);
  if (*end != '\0') *end++ = '\0';
  *pszCursor = end;
  return p;
}

// Returns the full source length, so a result of cbDst or more means the copy was cut.
size_t VESKCStrlcpy(char *szDst, const char *szSrc, size_t cbDst) {
  if (!szSrc) {
    if (szDst && cbDst) szDst[0] = '\0';
    return 0;
  }
  size_t len = strlen(szSrc);
  if (szDst && cbDst > 0) {
    size_t n = len < cbDst - 1 ? len : cbDst - 1;
    memcpy(szDst, szSrc, n);
    szDst[n] = '\0';
  }
  return len;
}

}  // extern "C"
