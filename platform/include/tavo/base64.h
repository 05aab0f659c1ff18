#pragma once
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* Standard Base64 with padding into szOut (NUL-terminated). Length written, or -1 (ERR_BUFFER_TOO_SMALL). */
TAVO_EXPORT int VESKCBase64SzEncodeFull(const unsigned char *pIn, size_t cbIn, char *szOut, size_t cbOut);
/* Decodes; length written, or -1 (ERR_BAD_FORMAT on bad input, ERR_BUFFER_TOO_SMALL). */
TAVO_EXPORT int VESKCBase64Decode(const char *szIn, unsigned char *pOut, size_t cbOut);
TAVO_END_DECLS
