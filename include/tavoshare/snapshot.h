#pragma once
/* Snapshot browsing: a read-only bind mount of a share's snapshot folder on "<share>/#snapshot". */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* 0 when the browse folder is a read-only bind mount of the snapshot folder (also when it
 * already was); -1 otherwise. ERR_NOT_SUPPORTED for encrypted shares and shares without
 * snapshot support. The record is used for its name only. */
TAVO_EXPORT int TAVOShareSnapBind(const TAVOSHARE *pShare);
/* 1 when a browsing mount was taken away, 0 when there was none, -1 on failure. Writes nothing
 * to the database. */
TAVO_EXPORT int TAVOShareSnapUnbindPure(const TAVOSHARE *pShare);
/* Unbinds the share of the record's name and saves its browsing status 0; the unbind's answer. */
TAVO_EXPORT int TAVOShareSnapUnbind(const TAVOSHARE *pShare);
TAVO_END_DECLS
