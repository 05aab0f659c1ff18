#pragma once
/* Read-only holds: one subscriber (another package) may hold a share read-only. The hold is
 * the share's "readonly" attribute, {"subscriber": "<who>", "report_msg": "<text>"}; a share
 * without it, or without "subscriber", is free. */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* 1 when szWho could register (the share is free or already held by szWho), else 0.
 * szWho NULL matches no subscriber, so the call then tells whether the share is free. When
 * another subscriber holds it and pszMsg is given, *pszMsg receives a strdup copy of its
 * message (free it); *pszMsg must be NULL on entry. */
TAVO_EXPORT int TAVOShareAttrReadOnlyCanReg(const char *szShareName, const char *szWho, char **pszMsg);
/* 1 when szWho holds the share, else 0. */
TAVO_EXPORT int TAVOShareAttrReadOnlyIsRegBy(const char *szShareName, const char *szWho);
/* *pszWho (NULL on entry) receives a strdup copy of the subscriber, or stays NULL for a free
 * share. 0, or -1 (ERR_BAD_FORMAT when "subscriber" is not a string). */
TAVO_EXPORT int TAVOShareAttrReadOnlySubscriberGet(const char *szShareName, char **pszWho);
/* Puts szWho's hold on the share, or renews it with a new message: the share becomes read-only
 * until szWho releases it. 0, or -1 (ERR_READ_ONLY_HELD when another subscriber holds it,
 * ERR_NOT_SUPPORTED for "homes", ERR_BAD_FORMAT for a malformed hold). */
TAVO_EXPORT int TAVOShareAttrReadOnlyReg(const char *szShareName, const char *szWho, const char *szMsg);
/* Releases szWho's hold and makes the share writable again; 0 also for a free share. -1
 * (ERR_READ_ONLY_HELD when another subscriber holds it). */
TAVO_EXPORT int TAVOShareAttrReadOnlyUnreg(const char *szShareName, const char *szWho);
TAVO_END_DECLS
