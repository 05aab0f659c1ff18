#pragma once
/* The share right map /usr/tavo/etc/share_right.map: one INI section of file-service settings
 * per share (Samba parameter names, so a Samba include of it reads as shares), named by the
 * share, or for shares on external volumes by a GUID with a pointer section named by the
 * share holding "guid". */
#include <tavoshare/common.h>

#define TAVO_SHARE_RIGHT_MAP "/usr/tavo/etc/share_right.map"

TAVO_BEGIN_DECLS
/* Writes the section of the share known now as szName (its old name during a rename).
 * pShare is the record to write, or NULL for the stored record of szName; szGuid is NULL or a
 * GUID to key the section with. 0 or -1. Takes no lock of its own. */
TAVO_EXPORT int TAVOShareMapSet(const char *szName, const TAVOSHARE *pShare, const char *szGuid);
TAVO_END_DECLS
