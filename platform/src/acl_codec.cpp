// The stored form of an ACL. Little-endian, fixed-size entries, so a reader can tell a
// truncated value from a whole one by its length alone:
//   0  "TACL"            magic
//   4  u16 version       TAVO_ACL_ENCODING_VERSION; readers refuse any other
//   6  u16 flags         0
//   8  u32 count         number of entries, at most TAVO_ACL_MAX_ENTRIES
//   12 count x 12 bytes  u8 tag, u8 allow, u16 inherit, i32 id, u32 permission
#include <tavo/acl.h>
#include <tavo/errors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavo {
bool AclTagKnown(int tag);
}

namespace {
constexpr size_t kHeader = 12;
constexpr size_t kEntry = 12;
constexpr unsigned char kMagic[4] = {'T', 'A', 'C', 'L'};

void Put16(unsigned char *p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void Put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (v >> (8 * i)) & 0xFF;
}
uint16_t Get16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

extern "C" {

int TAVOACLEncode(const TAVOACL *pAcl, unsigned char **ppData, size_t *pcbData) {
  if (!pAcl || !ppData || !pcbData) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  size_t n = 0;
  for (const TAVOACE *ace = pAcl->pHead; ace; ace = ace->next) {
    // Refuse what a reader would refuse, so a write can never store an unreadable ACL.
    if (!tavo::AclTagKnown(ace->tag) || (ace->allow != 0 && ace->allow != 1) || ++n > TAVO_ACL_MAX_ENTRIES) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
  }
  size_t cb = kHeader + n * kEntry;
  auto *buf = static_cast<unsigned char *>(malloc(cb));
  if (!buf) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
  memcpy(buf, kMagic, 4);
  Put16(buf + 4, TAVO_ACL_ENCODING_VERSION);
  Put16(buf + 6, 0);
  Put32(buf + 8, static_cast<uint32_t>(n));
  unsigned char *p = buf + kHeader;
  for (const TAVOACE *ace = pAcl->pHead; ace; ace = ace->next, p += kEntry) {
    p[0] = static_cast<unsigned char>(ace->tag);
    p[1] = static_cast<unsigned char>(ace->allow);
    Put16(p + 2, ace->inherit);
    Put32(p + 4, static_cast<uint32_t>(ace->id));
    Put32(p + 8, static_cast<uint32_t>(ace->permission));
  }
  *ppData = buf;
  *pcbData = cb;
  return 0;
}

int TAVOACLDecode(const unsigned char *pData, size_t cbData, PTAVOACL *ppAcl) {
  if (!ppAcl || (!pData && cbData)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (cbData < 6 || memcmp(pData, kMagic, 4) != 0) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  uint16_t version = Get16(pData + 4);
  if (version != TAVO_ACL_ENCODING_VERSION) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  if (cbData < kHeader) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  uint32_t n = Get32(pData + 8);
  if (n > TAVO_ACL_MAX_ENTRIES || cbData != kHeader + n * kEntry) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  PTAVOACL acl = TAVOACLAlloc(static_cast<int>(n));
  if (!acl) return -1;
  acl->version = version;
  acl->flags = Get16(pData + 6);
  const unsigned char *p = pData + kHeader;
  for (uint32_t i = 0; i < n; i++, p += kEntry) {
    PTAVOACE ace = TAVOACLAceAlloc();
    if (!ace) {
      TAVOACLFree(acl);
      return -1;
    }
    ace->tag = p[0];
    ace->allow = p[1];
    ace->inherit = Get16(p + 2);
    ace->id = static_cast<int32_t>(Get32(p + 4));
    ace->permission = static_cast<int>(Get32(p + 8));
    if (!tavo::AclTagKnown(ace->tag) || (ace->allow != 0 && ace->allow != 1)) {
      TAVOACLAceFree(ace);
      TAVOACLFree(acl);
      VESKCErrSet(ERR_BAD_FORMAT);
      return -1;
    }
    TAVOACLAceAppend(acl, ace);
  }
  *ppAcl = acl;
  return 0;
}

}  // extern "C"
