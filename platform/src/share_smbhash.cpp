/* A share's settings under Samba parameter names: the database's own keys less the library's
 * "tavo:" fields, so that a Samba include of a file written from them reads as shares. */
#include <tavo/errors.h>
#include <tavo/share_smb.h>

#include <string.h>

#include <new>

extern "C" TAVO_EXPORT int VESKShareConvertToSmbHash(const TAVOSHARE *pShare, PVESKSZHASH *ppHash) {
  if (!pShare || !ppHash) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  try {
    PVESKSZHASH conf = nullptr;
    if (VESKShareConvertToConfHash(pShare, &conf) < 0) return -1;
    tavo::SzHashPtr confHold(conf);
    bool allocated = false;
    if (!*ppHash) {
      if (!(*ppHash = VESKCSzHashAlloc(VESKCSzHashCount(conf) + 1))) return -1;
      allocated = true;
    }
    for (size_t i = 0; i < VESKCSzHashCount(conf); ++i) {
      const char *key = VESKCSzHashKeyAt(conf, i);
      if (strncmp(key, "tavo:", 5) == 0) continue;
      if (VESKCSzHashSetValue(ppHash, key, VESKCSzHashValueAt(conf, i)) != 0) {
        if (allocated) {
          VESKCSzHashFree(*ppHash);
          *ppHash = nullptr;
        }
        return -1;
      }
    }
    return 0;
  } catch (const std::bad_alloc &) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}
