/* The arguments the "share_delete" plug-ins see. */
#include <cstdio>

#include "frame/report.h"
#include "share/share_delete_internal.h"

namespace {

/* Item keys and the short texts (status words, codes) fit 32 bytes; names and paths go as
 * they are. */
int SetItem(VESKPLUGIN *plugin, const char *format, int item, const char *value) {
  // The longest key prefix used here, "SHARE_ENCRYPTION_", has 17 characters; with up to 10 digits
  // and the terminator that makes 28 bytes.
  char key[32];
  snprintf(key, sizeof(key), format, item);
  return VESKPluginSetArg(plugin, key, value);
}

int SetItemText(VESKPLUGIN *plugin, const char *format, int item, const char *value) {
  char key[32];
  char text[32];
  snprintf(key, sizeof(key), format, item);
  snprintf(text, sizeof(text), "%s", value);
  return VESKPluginSetArg(plugin, key, text);
}

}  // namespace

// Stops at the first argument that cannot be set and returns -1; the ones set before it are not
// taken back. An empty batch is refused as an invalid argument.
int ShareDeletePluginArgsSet(const tavo::ShareDeletePluginContext *pContext) {
  if (pContext == nullptr || pContext->records == nullptr || pContext->codes == nullptr ||
      pContext->count <= 0) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  VESKPLUGIN *plugin = pContext->plugin;
  if (VESKPluginSetArgByInt(plugin, "NITEMS", pContext->count) != 0) return -1;
  if (VESKPluginSetArgByInt(plugin, "CLEAN_DATA", pContext->removeData) != 0) return -1;
  for (int i = 0; i < pContext->count; ++i) {
    const TAVOSHARE *share = pContext->records[i];
    // A missing record leaves a gap in the numbering, so item numbers keep matching batch
    // positions. With three items and records[1] null, NITEMS is 3 but only the keys ending in _1
    // and _3 are set.
    if (share == nullptr) continue;
    const int item = i + 1;
    char status[32];
    char encryption[32];
    char code[32];
    ShareStatusGet(share->status, status, sizeof(status));
    if (EncryptionStatusGet(share->status, encryption, sizeof(encryption)) != 0) return -1;
    // At least four hex digits, zero-padded: 0 gives "0x0000" and 255 gives "0x00FF". Larger codes
    // take more digits, at most ten characters in all.
    snprintf(code, sizeof(code), "0x%04X", static_cast<unsigned>(pContext->codes[i]));
    if (SetItem(plugin, "SHARE_NAME_%d", item, share->name) != 0) return -1;
    if (SetItem(plugin, "SHARE_PATH_%d", item, share->path) != 0) return -1;
    if (SetItemText(plugin, "SHARE_STATUS_%d", item, status) != 0) return -1;
    if (SetItemText(plugin, "SHARE_ENCRYPTION_%d", item, encryption) != 0) return -1;
    if (SetItemText(plugin, "SHARE_OP_RESULT_%d", item, code) != 0) return -1;
  }
  if (VESKPluginSetArgByInt(plugin, "RESULT", pContext->result) != 0) return -1;
  return 0;
}
