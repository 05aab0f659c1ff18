// The optional arguments of a creation or move.
#include <stdlib.h>
#include <string.h>

#include <tavoshare/args.h>

#include "frame/report.h"

// Keeps the optional settings of a share creation or move in a heap struct that callers allocate,
// fill, read and free through these functions. The struct owns its password copy, wiped whenever
// it is replaced or freed. A null struct sets ERR_INVALID_ARGUMENT, except in TAVOShareArgsFree,
// which ignores it.
struct _TAVOSHAREARGS TAVOSHAREARGS = {0, 0, nullptr};

namespace {
// The password copy is wiped before it is released, so it does not linger in freed memory.
void WipeFree(char *sz) {
  if (!sz) return;
  explicit_bzero(sz, strlen(sz));
  free(sz);
}
}  // namespace

PTAVOSHAREARGS TAVOShareArgsAlloc(void) {
  // calloc gives the defaults: both integers 0 and no password, so the result can be freed at
  // once.
  auto *p = static_cast<PTAVOSHAREARGS>(calloc(1, sizeof(struct _TAVOSHAREARGS)));
  if (!p) TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
  return p;
}

void TAVOShareArgsFree(PTAVOSHAREARGS pArgs) {
  if (!pArgs) return;
  WipeFree(pArgs->szEncryptPassword);
  free(pArgs);
}

int TAVOShareArgsSetNodatacow(PTAVOSHAREARGS pArgs, int value) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return -1; }
  pArgs->nodatacow = value;
  return 0;
}

int TAVOShareArgsGetNodatacow(PCTAVOSHAREARGS pArgs) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return -1; }
  return pArgs->nodatacow;
}

int TAVOShareArgsSetCompression(PTAVOSHAREARGS pArgs, int value) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return -1; }
  pArgs->compression = value;
  return 0;
}

int TAVOShareArgsGetCompression(PCTAVOSHAREARGS pArgs) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return -1; }
  return pArgs->compression;
}

int TAVOShareArgsSetEncryptPassword(PTAVOSHAREARGS pArgs, const char *szPassword) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return -1; }
  char *copy = nullptr;
  // A null password is valid and clears the stored one.
  if (szPassword) {
    copy = strdup(szPassword);
    if (!copy) { TAVO_ERR_SET(ERR_OUT_OF_MEMORY); return -1; }
  }
  // The old password goes only once the copy exists, so a failed strdup leaves the struct
  // unchanged.
  WipeFree(pArgs->szEncryptPassword);
  pArgs->szEncryptPassword = copy;
  return 0;
}

// The pointer stays owned by the struct and dies with the next set or free. Null without an error
// means no password is stored.
const char *TAVOShareArgsGetEncryptPassword(PCTAVOSHAREARGS pArgs) {
  if (!pArgs) { TAVO_ERR_SET(ERR_INVALID_ARGUMENT); return nullptr; }
  return pArgs->szEncryptPassword;
}
