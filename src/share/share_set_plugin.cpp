// The "share_set" plug-in notification sent before and after a share is created or changed.
#include <cstring>
#include <string>

#include <tavo/plugin.h>
#include <tavoshare/classify.h>
#include <tavoshare/setplugin.h>

#include "frame/report.h"

namespace {

// Carries one plug-in runner through its life: init prepares it, the action call fills in the
// arguments and runs the plug-ins, exit ends it. The action runs once before the change and once
// after on the same runner, so the arguments are set again from the records given each time. The
// caller holds the runner, and nothing else is kept between calls.
constexpr size_t kTextSize = 32;

bool Forbidden(const TAVOSHARE *share) { return (share->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0; }

// The six arguments that describe one share, under the names with the given prefix.
bool SetShareArgs(PVESKPLUGIN plugin, const char *prefix, const TAVOSHARE *share, bool withAction,
                  const char *action) {
  // Both texts start empty, so a look-up that writes nothing sends "" and not stack bytes.
  char status[kTextSize] = "";
  char encryption[kTextSize] = "";
  ShareStatusGet(share->status, status, sizeof status);
  EncryptionStatusGet(share->status, encryption, sizeof encryption);
  // Prefix "ORIGIN_" and leaf "SHARE_NAME" give "ORIGIN_SHARE_NAME"; the new share's prefix is
  // empty.
  auto key = [prefix](const char *leaf) { return std::string(prefix) + leaf; };
  // The action describes the notification, not a record, so it takes no prefix.
  if (withAction && VESKPluginSetArg(plugin, "SHARE_SET_ACTION", action) != 0) return false;
  return VESKPluginSetArg(plugin, key("SHARE_STATUS").c_str(), status) == 0 &&
         VESKPluginSetArg(plugin, key("SHARE_ENCRYPTION").c_str(), encryption) == 0 &&
         VESKPluginSetArg(plugin, key("SHARE_NAME").c_str(), VESKShareNameGet(share)) == 0 &&
         VESKPluginSetArg(plugin, key("SHARE_PATH").c_str(), VESKSharePathGet(share)) == 0 &&
         VESKPluginSetArgByInt(plugin, key("SHARE_ENABLE").c_str(), Forbidden(share) ? 0 : 1) == 0 &&
         VESKPluginSetArgByInt(plugin, key("SHARE_FORBIDDEN").c_str(), Forbidden(share) ? 1 : 0) == 0;
}

bool SameList(const char *a, const char *b) {
  // Two null lists match, but null against "" counts as a change.
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// Gives 1 when one of the three flags or three lists differs. A create has nothing to compare and
// gives 0; a clone compares a record with itself and gives 0 too.
int PermissionChange(const TAVOSHARE *oldShare, const TAVOSHARE *newShare) {
  if (!oldShare) return 0;
  using Getter = int (*)(const TAVOSHARE *, int *);
  const Getter flags[] = {VESKShareIsWinShareGet, VESKShareACLStatusGet, VESKShareIsSkipSmbPermGet};
  for (Getter get : flags) {
    int before = 0, after = 0;  // a failed read leaves 0
    get(oldShare, &before);
    get(newShare, &after);
    if (before != after) return 1;
  }
  return SameList(oldShare->readList, newShare->readList) && SameList(oldShare->writeList, newShare->writeList) &&
                 SameList(oldShare->denyList, newShare->denyList)
             ? 0
             : 1;
}

}  // namespace

extern "C" {

int ShareSetPluginInit(PVESKPLUGIN *ppPlugin) {
  TAVO_C_GUARD(-1, {
    if (!ppPlugin) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (VESKPluginSDKInit("share", "share_set", ppPlugin) != 0) {
      int code = VESKCErrGet();
      const char *file = VESKCErrorGetFile();
      int line = VESKCErrorGetLine();
      TAVO_LOG(LOG_ERR, "Fail to do plugin init[0x%04X %s:%d]", code, file, line);
      return -1;
    }
    return 0;
  })
}

// The two pointers choose the verb: no old record is "create", the same pointer twice is "clone",
// two separate records are "set_attribute", which alone sends the ORIGIN_ arguments. An unprepared
// runner or no plug-ins gives 0.
int ShareSetPluginAction(int action, PVESKPLUGIN pPlugin, const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare,
                         int result) {
  TAVO_C_GUARD(-1, {
    if (!pPlugin) return -1;
    if (!VESKPluginHasInit(pPlugin)) return 0;
    if (!pNewShare || !VESKShareNameGet(pNewShare) || !VESKSharePathGet(pNewShare)) {
      // Checked before the plug-in look-up, so such a record is refused even where no plug-in is
      // installed.
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (!*VESKShareNameGet(pNewShare) || !*VESKSharePathGet(pNewShare)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }

    // No plug-in folder, nothing to run: the arguments are not made.
    if (VESKPluginHasPlugins(pPlugin) != 1) return 0;
    const char *verb = !pOldShare ? "create" : pOldShare == pNewShare ? "clone" : "set_attribute";
    if (pOldShare && pOldShare != pNewShare && !SetShareArgs(pPlugin, "ORIGIN_", pOldShare, false, nullptr)) return -1;
    if (!SetShareArgs(pPlugin, "", pNewShare, true, verb)) return -1;
    if (VESKPluginSetArgByInt(pPlugin, "PERMISSION_CHANGE", PermissionChange(pOldShare, pNewShare)) != 0) return -1;
    if (VESKPluginSetArgByInt(pPlugin, "RESULT", result) != 0) return -1;
    return VESKPluginAction(action, pPlugin);
  })
}

// Accepts null, so callers can end with it even after a failed init.
int ShareSetPluginExit(PVESKPLUGIN pPlugin) {
  if (pPlugin) VESKPluginExit(pPlugin);
  return 0;
}

}  // extern "C"
