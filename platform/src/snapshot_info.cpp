/* The share settings saved with each snapshot, in "<volume>/@sharesnap/@info/<share>.conf". */
#include <tavo/snapshot.h>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/szhash.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "core_internal.h"
#include "share_internal.h"
#include "snapshot_internal.h"

namespace {

// Keeps a copy of a share's settings and quota beside its snapshots, one settings section per
// snapshot name. SaveShareInfo turns the share record into keys, adds the quota under the two keys
// below and writes the section; DropShareInfo removes it. TAVOShareSnapShareInfoGet reads the
// section back, rebuilds a record from it and lets Pack flatten that into one memory block for the
// caller. The quota database lookup at the end works on paths alone and does not touch the saved
// settings.
constexpr const char *kQuotaLimitKey = "tavo:quota_limit_mib";
constexpr const char *kQuotaWarnKey = "tavo:quota_warn_percent";

bool InfoFileOfShare(const TAVOSHARE *pShare, std::string &file) {
  std::string volume;
  if (!tavo::snap::VolumeOf(VESKSharePathGet(pShare), volume)) return false;
  file = tavo::snap::InfoFileOf(volume, VESKShareNameGet(pShare));
  return true;
}

// Case does not matter for the words. NULL counts as no, so a missing key can be passed straight
// in.
bool IsYes(const char *value) {
  return value && (!strcasecmp(value, "yes") || !strcasecmp(value, "true") || !strcasecmp(value, "on") ||
                   !strcmp(value, "1"));
}

/* Room in the block for a text and its terminator (none for an empty text, which stays NULL). */
size_t Room(const char *sz) { return sz && *sz ? strlen(sz) + 1 : 0; }

// Copies sz to the cursor and moves the cursor past its terminator. It does no bounds check: the
// block must have been sized with Room over the same texts, and both treat an empty text as taking
// no space.
char *Place(char *&cursor, const char *sz) {
  if (!sz || !*sz) return nullptr;
  char *at = cursor;
  size_t n = strlen(sz) + 1;
  memcpy(at, sz, n);
  cursor += n;
  return at;
}

TAVOSNAPSHAREINFO *Pack(const TAVOSHARE &rec, const VESKSZHASH *hash) {
  // The struct and its texts share one allocation. With comment "Docs", read list "bob" and the
  // other two empty, the texts need 5 + 4 + 0 + 0 = 9 bytes after the struct; comment then starts
  // at offset 0 of that area and readList at offset 5.
  size_t size = sizeof(TAVOSNAPSHAREINFO) + Room(rec.comment) + Room(rec.readList) + Room(rec.writeList) +
                Room(rec.denyList);
  auto *info = static_cast<TAVOSNAPSHAREINFO *>(calloc(1, size));
  if (!info) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  char *cursor = reinterpret_cast<char *>(info + 1);
  info->mask = TAVO_SNAP_INFO_COMMENT | TAVO_SNAP_INFO_PERMISSIONS | TAVO_SNAP_INFO_BROWSEABLE |
               TAVO_SNAP_INFO_HIDDEN | TAVO_SNAP_INFO_STATUS;
  info->comment = Place(cursor, rec.comment);
  info->readList = Place(cursor, rec.readList);
  info->writeList = Place(cursor, rec.writeList);
  info->denyList = Place(cursor, rec.denyList);
  const char *browseable = VESKShareFieldGet(&rec, TAVO_SHARE_KEY_BROWSEABLE);
  // A missing browseable key means visible, while a missing hidden key means not hidden.
  info->browseable = browseable ? IsYes(browseable) : 1;
  info->hidden = IsYes(VESKShareFieldGet(&rec, TAVO_SHARE_KEY_HIDDEN));
  info->status = rec.status;
  const char *limit = VESKCSzHashGetValue(hash, kQuotaLimitKey);
  const char *warn = VESKCSzHashGetValue(hash, kQuotaWarnKey);
  // The quota bit is set only when a limit was saved, so a caller can tell an absent quota from a
  // limit of 0.
  if (limit) {
    info->mask |= TAVO_SNAP_INFO_QUOTA;
    info->quota.limitMiB = strtof(limit, nullptr);
    info->quota.warnPercent = warn ? static_cast<unsigned int>(strtoul(warn, nullptr, 10)) : 0;
  }
  return info;
}

}  // namespace

namespace tavo::snap {

// Returns false when any step fails. The caller in snapshot_take.cpp then deletes the snapshot, so
// that none is left without its settings.
bool SaveShareInfo(const TAVOSHARE *pShare, const std::string &target, const std::string &snap) {
  std::string file;
  if (!InfoFileOfShare(pShare, file)) return false;
  if (TAVOFSMkdirP(tavo::core::DirName(file).c_str(), 0700, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return false;
  }
  tavo::SzHashPtr hash(VESKCSzHashAlloc(32));
  if (!hash) return false;
  // VESKCSzHashSetValue takes the address of the handle, so ownership leaves the smart pointer
  // while keys are added and goes back to it before the file is written.
  PVESKSZHASH raw = hash.release();
  bool ok = true;
  // The path is left out of the saved keys. After the first failure ok stays false and the
  // remaining keys are skipped.
  for (const auto &kv : tavo::share::RecordToKeys(*pShare))
    if (kv.first != "path") ok = ok && VESKCSzHashSetValue(&raw, kv.first.c_str(), kv.second.c_str()) == 0;
  TAVOSHAREQUOTA quota = {};
  // A quota that cannot be read is no error: its keys are simply not written, and Pack later
  // leaves TAVO_SNAP_INFO_QUOTA out of the mask.
  if (ok && TAVOQuotaShareQuotaGet(target.c_str(), &quota) == 0) {
    ok = VESKCSzHashSetValue(&raw, kQuotaLimitKey, std::to_string(static_cast<unsigned long long>(quota.limitMiB)).c_str()) == 0 &&
         VESKCSzHashSetValue(&raw, kQuotaWarnKey, std::to_string(quota.warnPercent).c_str()) == 0;
  }
  hash.reset(raw);
  return ok && VESKCFileSetSection(file.c_str(), snap.c_str(), nullptr, hash.get(), "\t%s=%s\n") == 0;
}

void DropShareInfo(const TAVOSHARE *pShare, const std::string &snap) {
  std::string file;
  if (InfoFileOfShare(pShare, file) && VESKCFileExist(file.c_str()) == 1) VESKCFileRemoveSection(file.c_str(), snap.c_str());
}

}  // namespace tavo::snap

extern "C" {

int TAVOShareSnapShareInfoGet(const TAVOSHARE *pShare, const char *szSnap, TAVOSNAPSHAREINFO **ppInfo) {
  PLATFORM_GUARD_BEGIN
  std::string file;
  // *ppInfo must be NULL on entry, so an earlier result is not overwritten and lost.
  if (!pShare || !VESKShareNameGet(pShare) || !VESKSharePathGet(pShare) || !tavo::snap::IsSnapName(szSnap) ||
      !ppInfo || *ppInfo) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!InfoFileOfShare(pShare, file)) return -1;
  PVESKSZHASH raw = nullptr;
  // A missing file gives 0, the same as a missing section, and both end in ERR_NOT_FOUND.
  int n = VESKCFileExist(file.c_str()) == 1 ? VESKCFileGetSection(file.c_str(), szSnap, &raw) : 0;
  // Owned before n is checked, so the hash is released on the error returns too.
  tavo::SzHashPtr hash(raw);
  if (n < 0) return -1;
  if (n == 0) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  tavo::share::KeyList keys;
  for (size_t i = 0; i < VESKCSzHashCount(hash.get()); ++i)
    keys.emplace_back(VESKCSzHashKeyAt(hash.get(), i), VESKCSzHashValueAt(hash.get(), i));
  tavo::SharePtr rec(tavo::share::RecordFromKeys(VESKShareNameGet(pShare), keys));
  if (!rec) return -1;
  *ppInfo = Pack(*rec, hash.get());
  return *ppInfo ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareSnapShareInfoClear(const TAVOSHARE *pShare) {
  if (!pShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return 0;
}

int TAVOShareSnapUserQuotaDBPathGet(const TAVOSHARE *pShare, const char *szSnap, const char *szDbPath, char *szBuf,
                                    size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  std::string target, dir;
  if (!tavo::snap::IsSnapName(szSnap) || !szDbPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!tavo::snap::TargetOf(pShare, target) || !tavo::snap::SnapDirOfShare(pShare, dir)) return -1;
  // The database lies in the share's subvolume (or, when the share path was given, in the
  // subvolume behind it); inside the snapshot it has the same place.
  std::string db = szDbPath;
  std::string rest;
  const std::string path = VESKSharePathGet(pShare);
  // Comparing one character more than the folder, the "/", keeps "/volume1/docs2/a.db" from
  // matching "/volume1/docs". For "/volume1/docs/db/a.db" the rest is "/db/a.db", and with
  // snapshot "daily" the result is "/volume1/@sharesnap/docs/daily/db/a.db".
  if (db.compare(0, target.size() + 1, target + "/") == 0) rest = db.substr(target.size());
  else if (db.compare(0, path.size() + 1, path + "/") == 0) rest = db.substr(path.size());
  else {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return tavo::core::CopyOut(dir + "/" + szSnap + rest, szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
