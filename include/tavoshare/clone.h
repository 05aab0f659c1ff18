#pragma once
/* Share clone: a new share whose subvolume is a writable snapshot of an existing share's. */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* Creates the share pShare (name and path set by the caller; an encryption source makes it an
 * encryption share, locked, with the source's key under its own salt) as a clone of pSource.
 * option goes to TAVOShareSnapClone (0). ERR_SHARE_EXISTS when the name is taken,
 * ERR_NOT_SUPPORTED when the source is no btrfs subvolume. A failure before the database add
 * leaves no subvolume, key file or extended-attribute folder behind. 0 or -1. */
TAVO_EXPORT int TAVOShareClone(const TAVOSHARE *pSource, PTAVOSHARE pShare, int option);
TAVO_END_DECLS
