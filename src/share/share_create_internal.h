#pragma once
/* Steps of share creation that the clone shares; library-internal. */
#include <tavoshare/create.h>

/* 0 when the name is free and the record valid; -1 (ERR_SHARE_EXISTS, or validation's code). */
int ShareCreatePreCheck(const TAVOSHARE *pShare);
/* Adds the record to the share database; the caller holds the share-configuration lock. */
int WriteShareConfToDB(const TAVOSHARE *pShare);
/* The default creator: a subvolume on btrfs, a plain folder elsewhere, or an existing folder
 * adopted; the default ACL when the record's ACL status is set. */
int ShareCreateEntity(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs);
