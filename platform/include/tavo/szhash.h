#pragma once
/* String-to-string hash that remembers insertion order (INI sections keep their key order). */
#include <tavo/export.h>
#include <stddef.h>

typedef struct _VESKSZHASH VESKSZHASH, *PVESKSZHASH;

TAVO_BEGIN_DECLS
TAVO_EXPORT PVESKSZHASH VESKCSzHashAlloc(size_t capacity);
/* Copies key and value; replacing keeps the key's position. 0 on success. */
TAVO_EXPORT int VESKCSzHashSetValue(PVESKSZHASH *ppHash, const char *szKey, const char *szValue);
TAVO_EXPORT const char *VESKCSzHashGetValue(const VESKSZHASH *pHash, const char *szKey);
TAVO_EXPORT int VESKCSzHashRemove(PVESKSZHASH pHash, const char *szKey);
TAVO_EXPORT size_t VESKCSzHashCount(const VESKSZHASH *pHash);
/* The index-th key and value in insertion order (NULL past the end). */
TAVO_EXPORT const char *VESKCSzHashKeyAt(const VESKSZHASH *pHash, size_t index);
TAVO_EXPORT const char *VESKCSzHashValueAt(const VESKSZHASH *pHash, size_t index);
TAVO_EXPORT void VESKCSzHashFree(PVESKSZHASH pHash);
TAVO_END_DECLS
