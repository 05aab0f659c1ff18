#pragma once
/* libtavoshare: the shared-folder management library. Plain C functions on the platform's
 * share records; 0 / -1 results with the last error set (VESKCErrGet), predicates 1 / 0 / -1,
 * NULL for failed pointer results. */
#include <tavoshare/common.h>
#include <tavoshare/classify.h>
#include <tavoshare/validate.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/update.h>
#include <tavoshare/map.h>
#include <tavoshare/attr.h>
#include <tavoshare/holds.h>
#include <tavoshare/create.h>
#include <tavoshare/links.h>
#include <tavoshare/defaults.h>
#include <tavoshare/args.h>
#include <tavoshare/relocation.h>
#include <tavoshare/rename.h>
#include <tavoshare/move.h>
#include <tavoshare/transform.h>
#include <tavoshare/switch.h>
#include <tavoshare/clone.h>
#include <tavoshare/acl.h>
#include <tavoshare/enc.h>
#include <tavoshare/snapshot.h>
#include <tavoshare/delete.h>
#include <tavoshare/restore.h>
#include <tavoshare/external.h>
#include <tavoshare/progress.h>
#include <tavoshare/volume.h>
#include <tavoshare/check.h>
