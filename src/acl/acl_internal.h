#pragma once
/* Helpers the share ACL functions share: reading a share folder's ACL, the level
 * evaluation, and the ACL-share check. */
#include <functional>

#include <tavo/acl.h>
#include <tavoshare/common.h>

#include "frame/report.h"

namespace tavo {

/* The share's folder; NULL with ERR_INVALID_ARGUMENT when the record has none. */
const char *ShareAclFolder(const TAVOSHARE *pShare);

/* The argument checks of the calls about one principal (a share, a tag from user to system,
 * each failure logged) and then the share's folder as ShareAclFolder gives it; NULL with
 * ERR_INVALID_ARGUMENT when a check fails. */
const char *SharePrincipalAclFolder(const TAVOSHARE *pShare, int type);

/* The ACL of a share folder: ERR_NOT_SUPPORTED when its volume has no ACLs; the stored ACL
 * when the folder has one, else the one its mode bits give. The folder is read through fd when
 * one is given (szPath still names it for the volume and the log). Failures are logged; the
 * listing logs a failed read with a blank before the error suffix (blSpacedLog). */
int ShareAclLoad(const char *szPath, AclPtr &acl, bool blSpacedLog = false, int fd = -1);

/* The level the counted entries give (0, 1, 2, 4 or 8). Entries flagged inherit-only are never
 * counted; an allow entry of mask 1 counts as nothing. */
int ShareAclEvaluate(const TAVOACL *pAcl, const std::function<bool(const TAVOACE &)> &counts);

/* The id of a principal for a tag: uid for users, gid for groups, -1 for the others.
 * -1 on failure (ERR_INVALID_ARGUMENT for a missing name; the look-up's code otherwise). */
int ShareAclPrincipalId(int type, const char *szName, int *pId);

}  // namespace tavo

/* The check behind TAVOShareIsSupportAcl and its by-name and by-path forms: 1 or 0. */
int ShareIsAclShare(const char *szName, const char *szPath);
