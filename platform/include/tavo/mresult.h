#pragma once
/* Multi-result record: a core code and a plug-in code per item of a batch. */
#include <tavo/export.h>

typedef struct _VESKCMRESULT VESKCMRESULT, *PVESKCMRESULT;

TAVO_BEGIN_DECLS
TAVO_EXPORT PVESKCMRESULT VESKCMResultAlloc(void);
/* Sizes the record to `count` items with every core code set to `code` (plug-in codes 0). */
TAVO_EXPORT int VESKCMResultInit(PVESKCMRESULT pResult, int count, int code);
TAVO_EXPORT int VESKCMResultSetCoreError(PVESKCMRESULT pResult, int index, int code);
TAVO_EXPORT int VESKCMResultSetPluginError(PVESKCMRESULT pResult, int index, int code);
/* The core codes, *pCount items; NULL when empty. */
TAVO_EXPORT const int *VESKCMResultCoreErrorsGet(const VESKCMRESULT *pResult, int *pCount);
TAVO_EXPORT int VESKCMResultCoreErrorGet(const VESKCMRESULT *pResult, int index);
TAVO_EXPORT int VESKCMResultPluginErrorGet(const VESKCMRESULT *pResult, int index);
TAVO_EXPORT int VESKCMResultCountGet(const VESKCMRESULT *pResult);
TAVO_EXPORT void VESKCMResultFree(PVESKCMRESULT pResult);
TAVO_END_DECLS
