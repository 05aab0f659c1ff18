/* The "share_attr_set" plug-ins: other packages told that an attribute of a share changed. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/plugin.h>

extern "C" TAVO_EXPORT int ShareAttrSetPluginInit(PVESKPLUGIN *ppPlugin, const char *szShareName, unsigned int attrId) {
  // Arguments.
  TAVO_CHECK_ARG(((void *)0) != ppPlugin, -1);
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_CHECK_ARG('\0' != *szShareName, -1);
  TAVO_C_GUARD(-1, {
    SHARE_ATTR_INFO info;
    if (ShareAttrInfoGet(attrId, &info) < 0) return -1;
    // The "share_attr_set" plug-in runner.
    if (VESKPluginSDKInit("share", "share_attr_set", ppPlugin) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to init plugin");
      return -1;
    }
    // Its arguments: share, attribute and value.
    if (VESKPluginSetArg(*ppPlugin, "SHARE_NAME", szShareName) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to set share name");
      return -1;
    }
    if (VESKPluginSetArgByInt(*ppPlugin, "SHARE_ATTR_ID", attrId) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to set attr ID");
      return -1;
    }
    if (VESKPluginSetArg(*ppPlugin, "SHARE_ATTR_NAME", info.szKey) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to set attr name");
      return -1;
    }
    return 0;
  })
}

extern "C" TAVO_EXPORT int ShareAttrSetPluginAction(int action, PVESKPLUGIN pPlugin, int result) {
  TAVO_CHECK_ARG(((void *)0) != pPlugin, -1);
  TAVO_C_GUARD(-1, {
    if (VESKPluginSetArgByInt(pPlugin, "RESULT", result) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to set return code");
      return -1;
    }
    return VESKPluginAction(action, pPlugin);
  })
}

extern "C" TAVO_EXPORT int ShareAttrSetPluginExit(PVESKPLUGIN pPlugin) {
  // The runner has no result of its own to give back on closing.
  VESKPluginExit(pPlugin);
  return 0;
}
