#pragma once
/* Switching btrfs compression of an existing share on or off without moving its data. */
#include <tavo/copy.h>
#include <tavoshare/args.h>
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* Sets the btrfs compression property (the algorithm of "btrfs_default_compression" in
 * /etc.defaults/tavoinfo.conf: zlib, lzo or zstd; lzo otherwise) on every folder of the share's
 * subvolume when the compression flag of pArgs is 1, removes it when 0. pfnProgress (required)
 * is called with (folders, 0, 0, NULL) every 4096 folders and once at the end with the rest.
 * 0, or -1: ERR_INVALID_ARGUMENT (no name, flag not 0 or 1, no callback), ERR_SHARE_NOT_FOUND,
 * ERR_NOT_SUPPORTED (no btrfs subvolume, cluster share), ERR_OPERATION_FAILED. */
TAVO_EXPORT int TAVOShareSwitch(const char *szName, TAVOPROGRESSCALLBACK pfnProgress, PCTAVOSHAREARGS pArgs);
TAVO_END_DECLS
