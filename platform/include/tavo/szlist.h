#pragma once
/* Growable list of owned strings. */
#include <tavo/export.h>
#include <stddef.h>

typedef struct _VESKSZLIST {
  size_t nAlloc;  /* capacity */
  size_t nItem;   /* number of items */
  char **pszItem; /* owned strings */
} VESKSZLIST, *PVESKSZLIST;

TAVO_BEGIN_DECLS
TAVO_EXPORT PVESKSZLIST VESKCSzListAlloc(size_t capacity);
/* Copies szItem to the end; the list may move, hence the double pointer. Returns the index or -1. */
TAVO_EXPORT int VESKCSzListPush(PVESKSZLIST *ppList, const char *szItem);
TAVO_EXPORT const char *VESKCSzListGet(const VESKSZLIST *pList, size_t index);
TAVO_EXPORT size_t VESKCSzListCount(const VESKSZLIST *pList);
TAVO_EXPORT void VESKCSzListFree(PVESKSZLIST pList);
TAVO_END_DECLS
