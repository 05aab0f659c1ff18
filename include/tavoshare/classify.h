#pragma once
#include <tavoshare/common.h>

/* Share types. */
#define TAVO_SHARE_TYPE_NORMAL 0
#define TAVO_SHARE_TYPE_ENC_MANUAL 1
#define TAVO_SHARE_TYPE_ENC_AUTO 2
#define TAVO_SHARE_TYPE_CLOUD 3

TAVO_BEGIN_DECLS
TAVO_EXPORT int TAVOShareTypeGet(const TAVOSHARE *pShare, unsigned int *type);
/* A constant display string; never fails. */
TAVO_EXPORT const char *TAVOShareTypeToString(const unsigned int *type);
/* "normal", "encrypt", "decrypt", "cold-storage" or "other"; always 0. */
TAVO_EXPORT int ShareStatusGet(unsigned int status, char *szBuf, size_t cbBuf);
/* "encrypted", "decrypted" or "no"; 0 or -1. */
TAVO_EXPORT int EncryptionStatusGet(unsigned int status, char *szResult, size_t cbResult);
/* 1 when the path was built, 0 otherwise. */
TAVO_EXPORT int TAVOShareGetNewSharePath(const TAVOSHARE *pShare, const char *szVolumePath, char *szBuf, size_t cbBuf);
TAVO_EXPORT int TAVOShareTmpDirPathGet(const TAVOSHARE *pShare, char *szTmpDirPath, size_t cbTmpDirPath);
TAVO_END_DECLS
