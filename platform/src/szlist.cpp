/* Growable list of owned strings. */
#include <tavo/szlist.h>
#include <tavo/errors.h>

#include <stdlib.h>
#include <string.h>

extern "C" {

// Keeps an array of string pointers that doubles when it fills up. Push stores its own strdup copy
// of each string, so the list owns its strings and Free releases them with the array. Get lends
// out the stored pointer, which is valid only until the list is freed.
PVESKSZLIST VESKCSzListAlloc(size_t capacity) {
  if (capacity == 0) capacity = 8;
  PVESKSZLIST list = static_cast<PVESKSZLIST>(calloc(1, sizeof(VESKSZLIST)));
  if (!list) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  list->pszItem = static_cast<char **>(calloc(capacity, sizeof(char *)));
  if (!list->pszItem) {
    free(list);
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  list->nAlloc = capacity;
  return list;
}

int VESKCSzListPush(PVESKSZLIST *ppList, const char *szItem) {
  if (!ppList || !szItem) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // A null *ppList asks for a new list, so callers can start from a null pointer.
  if (!*ppList && !(*ppList = VESKCSzListAlloc(0))) return -1;
  PVESKSZLIST list = *ppList;
  if (list->nItem == list->nAlloc) {
    size_t cap = list->nAlloc ? list->nAlloc * 2 : 8;
    // The result goes into a separate variable because a failed realloc leaves the old block
    // allocated, and the list stays usable.
    char **items = static_cast<char **>(realloc(list->pszItem, cap * sizeof(char *)));
    if (!items) {
      VESKCErrSet(ERR_OUT_OF_MEMORY);
      return -1;
    }
    list->pszItem = items;
    list->nAlloc = cap;
  }
  char *copy = strdup(szItem);
  if (!copy) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
  list->pszItem[list->nItem] = copy;
  // Returns the new item's index, so the first push gives 0 and failure has to be tested as < 0.
  return static_cast<int>(list->nItem++);
}

const char *VESKCSzListGet(const VESKSZLIST *pList, size_t index) {
  if (!pList || index >= pList->nItem) return nullptr;
  return pList->pszItem[index];
}

size_t VESKCSzListCount(const VESKSZLIST *pList) { return pList ? pList->nItem : 0; }

void VESKCSzListFree(PVESKSZLIST pList) {
  if (!pList) return;
  for (size_t i = 0; i < pList->nItem; ++i) free(pList->pszItem[i]);
  free(pList->pszItem);
  free(pList);
}

}  // extern "C"
