/* Volumes: real mount points under the root whose path has a volume's shape (or that the
 * volume table lists), and directory volumes declared in the volume table
 * <root>/etc/tavo/volumes.conf. Queries answer for both alike. The table is an INI file, one
 * section per system mount path ("/volume1") with the keys fs_type, loc_type, kind, writable,
 * attribute, acl, uuid and (declared volumes only) device, the device node the volume stands for
 * ("/dev/sdq1"; "declared" when absent); for a real mount the table only adds what it states, the file-system
 * type always comes from the kernel. */
#include <tavo/volume.h>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/szhash.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_internal.h"
#include "dir_entries.h"
#include "file_stamp.h"
#include "share_internal.h"
#include "volume_internal.h"

namespace tavo::share {

namespace {

/* Whether the path is in its normal form already: no empty, "." or ".." component and no
 * trailing slash (the volume look-ups of an operation pass such paths a dozen times). */
bool IsNormalPath(const std::string &path) {
  size_t i = path[0] == '/' ? 1 : 0;
  if (i == path.size()) return i == 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    size_t n = j - i;
    if (n == 0 || (path[i] == '.' && (n == 1 || (n == 2 && path[i + 1] == '.')))) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string NormalizePath(const std::string &path) {
  if (path.empty() || IsNormalPath(path)) return path;
  bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

bool PathIsAtOrBelow(const std::string &path, const std::string &base) {
  if (base == "/") return !path.empty() && path[0] == '/';
  if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace tavo::share

namespace tavo::volume {

namespace {

using tavo::share::NormalizePath;
using tavo::share::PathIsAtOrBelow;

bool DigitsThen(const std::string &s, size_t pos, size_t *end) {
  size_t p = pos;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p == pos) return false;
  *end = p;
  return p == s.size() || s[p] == '/';
}

bool StartsWith(const std::string &s, const char *prefix, size_t at = 0) {
  size_t n = strlen(prefix);
  return s.size() >= at + n && s.compare(at, n, prefix) == 0;
}

/* Length of the component starting at pos. */
size_t ComponentEnd(const std::string &s, size_t pos) {
  size_t e = s.find('/', pos);
  return e == std::string::npos ? s.size() : e;
}

std::string FsTypeName(int t) { return TAVOFSTypeName(t); }

int FsTypeFromName(const std::string &v) {
  if (v.empty()) return TAVO_FSTYPE_UNKNOWN;
  if ((v[0] >= '0' && v[0] <= '9') || v[0] == '-') return atoi(v.c_str());
  static const struct { const char *name; int type; } kNames[] = {
      {"ext3", TAVO_FSTYPE_EXT3}, {"ext4", TAVO_FSTYPE_EXT4}, {"btrfs", TAVO_FSTYPE_BTRFS},
      {"vfat", TAVO_FSTYPE_VFAT}, {"fat", TAVO_FSTYPE_VFAT}, {"ntfs", TAVO_FSTYPE_NTFS},
      {"ntfs3", TAVO_FSTYPE_NTFS}, {"fuseblk", TAVO_FSTYPE_NTFS}, {"exfat", TAVO_FSTYPE_EXFAT},
      {"hfsplus", TAVO_FSTYPE_HFSPLUS}, {"other", TAVO_FSTYPE_OTHER}, {"unknown", TAVO_FSTYPE_UNKNOWN}};
  for (const auto &n : kNames)
    if (!strcasecmp(v.c_str(), n.name)) return n.type;
  return TAVO_FSTYPE_OTHER;
}

bool ParseYes(const std::string &v, bool fallback) {
  if (!strcasecmp(v.c_str(), "yes") || !strcasecmp(v.c_str(), "true") || v == "1") return true;
  if (!strcasecmp(v.c_str(), "no") || !strcasecmp(v.c_str(), "false") || v == "0") return false;
  return fallback;
}

int Copy(char *dst, size_t cb, const std::string &src) { return tavo::core::CopyOut(src, dst, cb); }

std::string RealRoot() {
  std::string root = TAVORootGet();
  char buf[PATH_MAX];
  if (realpath(root.c_str(), buf)) return buf;
  return root;
}

/* The caller's spelling of a canonical path below the real root. */
std::string FromReal(const std::string &real, const std::string &realRoot, const std::string &root) {
  if (realRoot == root || !PathIsAtOrBelow(real, realRoot)) return real;
  if (root == "/") return real.substr(realRoot.size());
  if (realRoot == "/") return root + real;
  return root + real.substr(realRoot.size());
}

/* The canonical form of a path for comparing with the mount table: realpath of the longest
 * existing ancestor, then the rest as given. */
std::string Canonical(const std::string &path) {
  std::string p = NormalizePath(path);
  std::string rest;
  while (true) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return NormalizePath(std::string(buf) + rest);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || p == "/") return NormalizePath(path);
    rest = p.substr(slash) + rest;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

std::string UuidText(const unsigned char raw[16]) {
  bool zero = true;
  for (int i = 0; i < 16; ++i)
    if (raw[i]) zero = false;
  if (zero) return "";
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

/* ext2/3/4 keep the UUID in the superblock at 1024 bytes: magic at 0x38, UUID at 0x68. */
std::string ExtUuid(const std::string &device) {
  if (device.empty() || device[0] != '/') return "";
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  unsigned char sb[0x78];
  ssize_t n = pread(fd, sb, sizeof sb, 1024);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof sb) || sb[0x38] != 0x53 || sb[0x39] != 0xEF) return "";
  return UuidText(sb + 0x68);
}

std::string BtrfsUuid(const std::string &mountPath) {
  int fd = open(mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";
  struct btrfs_ioctl_fs_info_args args;
  memset(&args, 0, sizeof args);
  int r = ioctl(fd, BTRFS_IOC_FS_INFO, &args);
  close(fd);
  return r == 0 ? UuidText(args.fsid) : "";
}

/* Another file system: the name of its /dev/disk/by-uuid link, when udev made one. */
std::string LinkUuid(const std::string &device) {
  char want[PATH_MAX];
  if (device.empty() || !realpath(device.c_str(), want)) return "";
  PVESKSZLIST list = nullptr;
  std::string found;
  if (VESKCFileEnumDir("/dev/disk/by-uuid", nullptr, &list, VESKC_ENUM_DIR_ALL) >= 0 && list) {
    for (size_t i = 0; i < list->nItem && found.empty(); ++i) {
      std::string link = std::string("/dev/disk/by-uuid/") + list->pszItem[i];
      char got[PATH_MAX];
      if (realpath(link.c_str(), got) && !strcmp(got, want)) found = list->pszItem[i];
    }
  }
  VESKCSzListFree(list);
  return found;
}

int FsTypeOf(const std::string &mountPath, const std::string &typeName) {
  struct statfs sf;
  if (statfs(mountPath.c_str(), &sf) != 0) return FsTypeFromName(typeName);
  switch (static_cast<unsigned long>(sf.f_type)) {
    case BTRFS_SUPER_MAGIC: return TAVO_FSTYPE_BTRFS;
    case EXT4_SUPER_MAGIC:  /* ext2, ext3 and ext4 share the magic; the mount table tells them apart */
      if (typeName == "ext3") return TAVO_FSTYPE_EXT3;
      if (typeName == "ext4") return TAVO_FSTYPE_EXT4;
      return TAVO_FSTYPE_OTHER;
    case MSDOS_SUPER_MAGIC: return TAVO_FSTYPE_VFAT;
    case EXFAT_SUPER_MAGIC: return TAVO_FSTYPE_EXFAT;
    case 0x5346544eUL: return TAVO_FSTYPE_NTFS;     /* ntfs, ntfs3 */
    case 0x482bUL: return TAVO_FSTYPE_HFSPLUS;
    default: return FsTypeFromName(typeName);       /* fuseblk (ntfs-3g) and the rest */
  }
}

bool HasOption(const std::string &opts, const char *opt) {
  size_t i = 0;
  while (i <= opts.size()) {
    size_t j = opts.find(',', i);
    if (j == std::string::npos) j = opts.size();
    if (opts.compare(i, j - i, opt) == 0 && strlen(opt) == j - i) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string DecodeMountField(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ParseMountInfo(const std::string &text, std::vector<MountEntry> &out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    /* id parent major:minor root mount-point options [optional...] - type source super-options */
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 6 || dash + 2 >= f.size()) continue;
    MountEntry m;
    m.device = f[2];
    m.root = DecodeMountField(f[3]);
    m.mountPoint = DecodeMountField(f[4]);
    m.options = f[5];
    m.fsType = DecodeMountField(f[dash + 1]);
    m.source = DecodeMountField(f[dash + 2]);
    m.superOptions = dash + 3 < f.size() ? f[dash + 3] : "";
    out.push_back(std::move(m));
  }
  return true;
}

int ShapeLocType(const std::string &sysPath, unsigned int *pKind, bool *pIsMount) {
  unsigned int kind = 0;
  bool isMount = false;
  int loc = TAVO_LOC_UNKNOWN;
  size_t end = 0;
  if (StartsWith(sysPath, "/volumeUSB")) {
    if (DigitsThen(sysPath, 10, &end) && StartsWith(sysPath, "/usbshare", end)) {
      loc = TAVO_LOC_USB_VOLUME;
      kind = TAVO_VOLKIND_REMOVABLE;
      isMount = ComponentEnd(sysPath, end + 1) == sysPath.size();
    }
  } else if (StartsWith(sysPath, "/volumeSATA")) {
    size_t p = 11;
    while (p < sysPath.size() && sysPath[p] >= '0' && sysPath[p] <= '9') ++p;
    if (p == sysPath.size() || sysPath[p] == '/') {
      loc = TAVO_LOC_USB_VOLUME;
      kind = TAVO_VOLKIND_ESATA;
      isMount = p == sysPath.size() ||
                (StartsWith(sysPath, "/satashare", p) && ComponentEnd(sysPath, p + 1) == sysPath.size());
    }
  } else if (StartsWith(sysPath, "/volume")) {
    if (DigitsThen(sysPath, 7, &end)) {
      loc = TAVO_LOC_INTERNAL;
      isMount = end == sysPath.size();
    }
  }
  if (pKind) *pKind = kind;
  if (pIsMount) *pIsMount = isMount;
  return loc;
}

namespace {

struct TableEntry {
  std::string sysPath;
  std::vector<std::pair<std::string, std::string>> keys;
  const std::string *Get(const char *k) const {
    for (const auto &kv : keys)
      if (kv.first == k) return &kv.second;
    return nullptr;
  }
};

std::vector<TableEntry> ParseTable(const std::string &text) {
  std::vector<TableEntry> out;
  tavo::IniDocument doc;
  if (!tavo::IniParse(text, doc)) return out;
  for (const auto &sec : doc.sections) {
    if (sec.name.empty() || sec.name[0] != '/') continue;
    TableEntry e;
    e.sysPath = NormalizePath(sec.name);
    e.keys = sec.keys;
    out.push_back(std::move(e));
  }
  return out;
}

/* The table's statements on top of what is known; a key that is absent changes nothing. */
void ApplyTable(const TableEntry &e, TAVOVOLINFO &v, bool declared) {
  if (const std::string *s = e.Get("fs_type"); s && declared) v.fsType = FsTypeFromName(*s);
  if (const std::string *s = e.Get("loc_type")) v.locType = atoi(s->c_str());
  if (const std::string *s = e.Get("kind")) v.kind = static_cast<unsigned int>(strtoul(s->c_str(), nullptr, 0));
  if (const std::string *s = e.Get("writable")) v.writable = ParseYes(*s, true) ? 1 : 0;
  if (const std::string *s = e.Get("attribute")) v.attribute = atoi(s->c_str());
  if (const std::string *s = e.Get("acl")) v.aclSupport = ParseYes(*s, false) ? 1 : 0;
  if (const std::string *s = e.Get("uuid"); s && !s->empty()) Copy(v.szUuid, sizeof v.szUuid, *s);
  if (const std::string *s = e.Get("device"); s && !s->empty() && declared) Copy(v.szDevice, sizeof v.szDevice, *s);
}

void InitInfo(TAVOVOLINFO &v, const std::string &mountPath, const std::string &sysPath) {
  memset(&v, 0, sizeof v);
  Copy(v.szMountPath, sizeof v.szMountPath, mountPath);
  unsigned int kind = 0;
  v.locType = ShapeLocType(sysPath, &kind, nullptr);
  v.kind = kind;
  v.writable = 1;
  v.attribute = TAVO_VOLATTR_NONE;
  v.fsType = TAVO_FSTYPE_UNKNOWN;
}

/* The volumes the table text and the mount table make under the root. */
void MakeVolumes(const std::string &root, const std::string &realRoot, const std::vector<TableEntry> &table,
                 const std::vector<MountEntry> &mounts, std::vector<TAVOVOLINFO> &out) {
  out.clear();

  std::vector<bool> tableUsed(table.size(), false);
  for (const auto &m : mounts) {
    if (m.mountPoint == realRoot || !PathIsAtOrBelow(m.mountPoint, realRoot)) continue;
    std::string path = FromReal(m.mountPoint, realRoot, root);
    std::string sys = tavo::RootStrip(path);
    bool mountShape = false;
    ShapeLocType(sys, nullptr, &mountShape);
    long listed = -1;
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i].sysPath == sys) listed = static_cast<long>(i);
    if (!mountShape && listed < 0) continue;
    /* A later mount on the same point hides the earlier one. */
    out.erase(std::remove_if(out.begin(), out.end(), [&](const TAVOVOLINFO &v) { return path == v.szMountPath; }),
              out.end());
    TAVOVOLINFO v;
    InitInfo(v, path, sys);
    Copy(v.szDevice, sizeof v.szDevice, m.source.substr(0, sizeof v.szDevice - 1));
    v.fsType = FsTypeOf(m.mountPoint, m.fsType);
    v.writable = (HasOption(m.options, "ro") || HasOption(m.superOptions, "ro")) ? 0 : 1;
    bool aclFs = v.fsType == TAVO_FSTYPE_EXT3 || v.fsType == TAVO_FSTYPE_EXT4 || v.fsType == TAVO_FSTYPE_BTRFS;
    v.aclSupport = (aclFs && !HasOption(m.superOptions, "noacl")) ? 1 : 0;
    std::string uuid = v.fsType == TAVO_FSTYPE_BTRFS ? BtrfsUuid(m.mountPoint)
                       : (v.fsType == TAVO_FSTYPE_EXT3 || v.fsType == TAVO_FSTYPE_EXT4) ? ExtUuid(m.source)
                                                                                         : "";
    if (uuid.empty()) uuid = LinkUuid(m.source);
    Copy(v.szUuid, sizeof v.szUuid, uuid.substr(0, sizeof v.szUuid - 1));
    if (listed >= 0) {
      ApplyTable(table[static_cast<size_t>(listed)], v, false);
      tableUsed[static_cast<size_t>(listed)] = true;
    }
    out.push_back(v);
  }
  for (size_t i = 0; i < table.size(); ++i) {
    if (tableUsed[i]) continue;
    const TableEntry &e = table[i];
    TAVOVOLINFO v;
    InitInfo(v, tavo::RootPath(e.sysPath), e.sysPath);
    Copy(v.szDevice, sizeof v.szDevice, "declared");
    v.fsType = TAVO_FSTYPE_EXT4;
    ApplyTable(e, v, true);
    if (!e.Get("acl"))
      v.aclSupport = (v.fsType == TAVO_FSTYPE_EXT3 || v.fsType == TAVO_FSTYPE_EXT4 || v.fsType == TAVO_FSTYPE_BTRFS) ? 1 : 0;
    v.declared = 1;
    out.push_back(v);
  }
  std::sort(out.begin(), out.end(),
            [](const TAVOVOLINFO &a, const TAVOVOLINFO &b) { return strcmp(a.szMountPath, b.szMountPath) < 0; });
}

/* Whether the path below dirFd is the root of a mount: 1, 0 (absent too), -1 when it cannot be told. */
int IsMountRoot(int dirFd, const char *name) {
  struct statx sx;
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  if (!(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) return -1;
  return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? 1 : 0;
}

/* Whether the mount table can hold a volume under the root: some path of a volume's shape (one or
 * two levels below the root) or listed in the volume table is the root of a mount. Reading the
 * table costs the kernel a line per mount of the system; these paths are few, and on a root of
 * directory volumes none is a mount. Any doubt (a folder that cannot be read, a kernel that does
 * not tell mount roots) answers true. */
bool MountsMayMakeVolumes(const std::string &root, const std::vector<TableEntry> &table) {
  for (const auto &e : table) {
    bool shaped = false;  /* the listing below looks at those */
    ShapeLocType(e.sysPath, nullptr, &shaped);
    if (!shaped && IsMountRoot(AT_FDCWD, tavo::RootPath(e.sysPath).c_str()) != 0) return true;
  }
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return true;
  bool may = false;
  bool read = tavo::core::ForEachEntry(rootFd, [&](const char *name, unsigned char) {
    std::string sys = std::string("/") + name;
    bool isMount = false;
    ShapeLocType(sys, nullptr, &isMount);
    if (isMount && IsMountRoot(rootFd, name) != 0) may = true;
    /* removable volumes mount one level further down */
    bool removable = !strncmp(name, "volumeUSB", 9) || !strncmp(name, "volumeSATA", 10);
    int sub = may || !removable ? -1 : openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      bool subRead = tavo::core::ForEachEntry(sub, [&](const char *inner, unsigned char) {
        bool innerMount = false;
        ShapeLocType(sys + "/" + inner, nullptr, &innerMount);
        if (innerMount && IsMountRoot(sub, inner) != 0) may = true;
        return !may;
      });
      if (!subRead) may = true;
      close(sub);
    }
    return !may;
  });
  close(rootFd);
  return may || !read;
}

/* The volume list of this process, made again only when something it was made from changed:
 * the root (its spelling and the folder it names), the volume table (its stamp), the mount
 * table (the shared read of it). A share operation asks for volumes a dozen times. What a
 * mounted file system reports of itself (type, UUID) is taken to hold while it stays mounted.
 * Within a hold, a thread that found the list current trusts it while the mount table stays. */
struct VolumeCache {
  std::mutex mutex;
  bool filled = false;
  unsigned long long fill = 0;  /* counts the lists made */
  std::string root;
  dev_t rootDev = 0;
  ino_t rootIno = 0;
  std::string realRoot;
  tavo::core::FileStamp tableStamp;
  struct timespec tableRead = {0, 0};
  unsigned long long mountGeneration = 0;
  std::shared_ptr<const std::vector<TAVOVOLINFO>> volumes;
};

VolumeCache &TheVolumeCache() {
  static VolumeCache *c = new VolumeCache;  /* never destroyed: used during exit */
  return *c;
}

/* The kept list when this thread's hold already found it current and the mount table stayed. */
std::shared_ptr<const std::vector<TAVOVOLINFO>> HeldVolumes(const std::string &root) {
  const ListHold &hold = ThisThreadHold();
  if (hold.depth == 0 || hold.checkedFill == 0) return nullptr;
  unsigned long long mountGeneration = MountTableGeneration();
  VolumeCache &c = TheVolumeCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.filled && c.fill == hold.checkedFill && c.root == root && mountGeneration && c.mountGeneration == mountGeneration)
    return c.volumes;
  return nullptr;
}

}  // namespace

std::shared_ptr<const std::vector<TAVOVOLINFO>> Volumes() {
  std::string root = TAVORootGet();
  if (auto held = HeldVolumes(root)) return held;
  const std::string tablePath = tavo::RootPath(TAVO_VOLUME_TABLE);
  struct stat rootSt;
  bool rootKnown = stat(root.c_str(), &rootSt) == 0;
  VolumeCache &c = TheVolumeCache();
  /* The table's stamp serves only to trust a kept list: the first look-up of a process reads it. */
  bool kept;
  {
    std::lock_guard<std::mutex> peek(c.mutex);
    kept = c.filled;
  }
  tavo::core::FileStamp tableNow = kept ? tavo::core::StampOfPath(tablePath.c_str()) : tavo::core::FileStamp{};
  unsigned long long mountGeneration = MountTableGeneration();

  std::lock_guard<std::mutex> lock(c.mutex);
  ListHold &hold = ThisThreadHold();
  bool sameRoot = c.filled && rootKnown && c.root == root && c.rootDev == rootSt.st_dev && c.rootIno == rootSt.st_ino;
  if (kept && sameRoot && mountGeneration && c.mountGeneration == mountGeneration &&
      tavo::core::StampTrusted(c.tableStamp, c.tableRead, tableNow)) {
    if (hold.depth > 0) hold.checkedFill = c.fill;
    return c.volumes;
  }
  struct timespec readStart = tavo::core::StampReadStart();
  std::string text;
  struct stat tableSt;
  int r = tavo::core::ReadWholeFile(tablePath, text, &tableSt);
  if (r <= 0) text.clear();
  std::vector<TableEntry> table = ParseTable(text);
  /* The mount table is read only when a mount may make a volume; the generation taken before the
   * look tells a mount made since. */
  std::shared_ptr<const std::vector<MountEntry>> mounts;
  bool mountsRead = true;
  std::string realRoot;
  if (MountsMayMakeVolumes(root, table)) {
    mounts = MountTable();
    mountsRead = mounts != nullptr;
    realRoot = sameRoot && !c.realRoot.empty() ? c.realRoot : RealRoot();
  }
  static const std::vector<MountEntry> kNoMounts;  /* no mount table: declared volumes still answer */
  auto made = std::make_shared<std::vector<TAVOVOLINFO>>();
  MakeVolumes(root, realRoot, table, mounts ? *mounts : kNoMounts, *made);
  c.filled = rootKnown && mountGeneration && mountsRead && r >= 0;
  c.fill++;
  c.root = root;
  c.rootDev = rootKnown ? rootSt.st_dev : 0;
  c.rootIno = rootKnown ? rootSt.st_ino : 0;
  c.realRoot = realRoot;
  c.tableStamp = r > 0 ? tavo::core::StampOf(tableSt) : tavo::core::FileStamp{};
  c.tableRead = readStart;
  c.mountGeneration = mountGeneration;
  c.volumes = std::move(made);
  if (hold.depth > 0) hold.checkedFill = c.filled ? c.fill : 0;
  return c.volumes;
}

void ForgetVolumes() {
  VolumeCache &c = TheVolumeCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.filled = false;
}

bool FindVolume(const std::string &path, TAVOVOLINFO &info) {
  std::shared_ptr<const std::vector<TAVOVOLINFO>> vols = Volumes();
  std::string p = NormalizePath(path);
  const TAVOVOLINFO *best = nullptr;
  size_t bestLen = 0;
  for (const auto &v : *vols) {
    size_t len = strlen(v.szMountPath);
    if (PathIsAtOrBelow(p, v.szMountPath) && (!best || len > bestLen)) {
      best = &v;
      bestLen = len;
    }
  }
  if (!best) return false;
  info = *best;
  return true;
}

std::string TableKeysFor(const TAVOVOLINFO &info, std::vector<std::pair<std::string, std::string>> &keys) {
  keys.clear();
  char kind[32];
  snprintf(kind, sizeof kind, "0x%X", info.kind);
  std::string uuid = info.szUuid;
  if (uuid.empty()) {
    uuid_t raw;
    char text[37];
    uuid_generate(raw);
    uuid_unparse_lower(raw, text);
    uuid = text;
  }
  keys.emplace_back("fs_type", FsTypeName(info.fsType));
  keys.emplace_back("loc_type", std::to_string(info.locType));
  keys.emplace_back("kind", kind);
  keys.emplace_back("writable", info.writable ? "yes" : "no");
  keys.emplace_back("attribute", std::to_string(info.attribute));
  keys.emplace_back("acl", info.aclSupport ? "yes" : "no");
  keys.emplace_back("uuid", uuid);
  if (info.szDevice[0] && strcmp(info.szDevice, "declared") != 0) keys.emplace_back("device", info.szDevice);
  return uuid;
}

int DeclareIn(const std::string &tablePath, const std::string &sysMountPath, const TAVOVOLINFO &info) {
  std::string sys = NormalizePath(sysMountPath);
  if (sys.empty() || sys[0] != '/' || sys == "/") {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::vector<std::pair<std::string, std::string>> keys;
  TableKeysFor(info, keys);
  PVESKSZHASH hash = VESKCSzHashAlloc(16);
  if (!hash) return -1;
  int r = 0;
  for (const auto &kv : keys)
    if (r == 0 && VESKCSzHashSetValue(&hash, kv.first.c_str(), kv.second.c_str()) != 0) r = -1;
  tavo::SzHashPtr hold(hash);
  if (r != 0) return -1;
  std::string dir = tablePath.substr(0, tablePath.find_last_of('/'));
  if (TAVOFSMkdirP(dir.c_str(), 0755, -1, -1) != 0) return -1;
  int set = VESKCFileSetSection(tablePath.c_str(), sys.c_str(), nullptr, hash, "\t%s=%s\n");
  ForgetVolumes();
  return set == 0 ? 0 : -1;
}

}  // namespace tavo::volume

using tavo::share::NormalizePath;
using tavo::share::PathIsAtOrBelow;
using tavo::volume::Copy;

namespace {

/* The frame of the queries about the volume holding a path: ERR_INVALID_ARGUMENT for an empty
 * path or a missing out argument (argsOk false), ERR_VOLUME_INFO_FAILED when no volume holds
 * it (both failValue), else answer(volume). */
template <typename Answer>
int OnVolume(const char *szPath, bool argsOk, int failValue, const Answer &answer) {
  if (!szPath || !*szPath || !argsOk) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return failValue;
  }
  PLATFORM_GUARD_BEGIN
  TAVOVOLINFO v;
  if (!tavo::volume::FindVolume(szPath, v)) {
    VESKCErrSet(ERR_VOLUME_INFO_FAILED);
    return failValue;
  }
  return answer(v);
  PLATFORM_GUARD_END(failValue)
}

/* Real mounts strictly below the path (or at it too), each with its mount point spelled from
 * the path given. */
bool MountsUnder(const char *szPath, std::vector<std::pair<std::string, tavo::volume::MountEntry>> &out,
                 bool atPathToo = false, std::vector<tavo::volume::MountEntry> *pAll = nullptr) {
  std::vector<tavo::volume::MountEntry> mounts;
  if (!tavo::volume::ReadMountTable(mounts)) {
    VESKCErrSet(ERR_MOUNT_ENUM_FAILED);
    return false;
  }
  std::string given = NormalizePath(szPath);
  std::string real = tavo::volume::Canonical(given);
  for (const auto &m : mounts) {
    if ((m.mountPoint == real && !atPathToo) || !PathIsAtOrBelow(m.mountPoint, real)) continue;
    std::string spelled = real == "/" ? (given == "/" ? m.mountPoint : given + m.mountPoint)
                                      : given + m.mountPoint.substr(real.size());
    out.emplace_back(spelled, m);
  }
  if (pAll) *pAll = std::move(mounts);
  return true;
}

/* The folder a mount of part of a mounted file system (a bind mount) shows, through another
 * mount of the same file system whose shown folder holds it: "" when there is none. */
std::string ShownFolderOf(const tavo::volume::MountEntry &m, const std::vector<tavo::volume::MountEntry> &all) {
  const tavo::volume::MountEntry *best = nullptr;
  for (const auto &o : all) {
    if (o.device != m.device || o.mountPoint == m.mountPoint || !PathIsAtOrBelow(m.root, o.root)) continue;
    if (!best || o.root.size() > best->root.size()) best = &o;
  }
  if (!best) return "";
  std::string rest = best->root == "/" ? m.root : m.root.substr(best->root.size());
  return NormalizePath(best->mountPoint + rest);
}

/* The TAVO_MNT_TYPE_* bit of a mount found below a share folder. */
unsigned int MountTypeOf(const std::string &spelled, const tavo::volume::MountEntry &m, const std::string &browse) {
  static const char *const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "davfs"};
  if (spelled == browse) return TAVO_MNT_TYPE_SNAP_BROWSE;
  if (m.fsType == "iso9660" || m.fsType == "udf") return TAVO_MNT_TYPE_ISO;
  if (m.fsType == "ecryptfs") return TAVO_MNT_TYPE_ECRYPTFS;
  for (const char *r : kRemote)
    if (m.fsType == r) return TAVO_MNT_TYPE_REMOTE;
  return TAVO_MNT_TYPE_OTHER;
}

}  // namespace

extern "C" {

int TAVOMountVolInfoGet(const char *szPath, TAVOVOLINFO *pInfo) {
  return OnVolume(szPath, pInfo != nullptr, -1, [&](const TAVOVOLINFO &v) {
    *pInfo = v;
    return 0;
  });
}

int TAVOVolumeEnum(PVESKSZLIST *ppList) {
  if (!ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::shared_ptr<const std::vector<TAVOVOLINFO>> vols = tavo::volume::Volumes();
  if (!*ppList && !(*ppList = VESKCSzListAlloc(vols->size() + 1))) return -1;
  for (const auto &v : *vols)
    if (VESKCSzListPush(ppList, v.szMountPath) < 0) return -1;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOGetFSType(const char *szPath) {
  return OnVolume(szPath, true, TAVO_FSTYPE_UNKNOWN, [](const TAVOVOLINFO &v) { return v.fsType; });
}

int TAVOFSUuidGet(const char *szPath, char *szBuf, size_t cbBuf) {
  return OnVolume(szPath, szBuf && cbBuf, -1, [&](const TAVOVOLINFO &v) {
    if (v.szUuid[0]) return Copy(szBuf, cbBuf, v.szUuid);
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  });
}

int TAVOVolumeAttributeGet(const char *szPath, int *pAttribute) {
  return OnVolume(szPath, pAttribute != nullptr, -1, [&](const TAVOVOLINFO &v) {
    *pAttribute = v.attribute;
    return 0;
  });
}

int VESKShareLocTypeGet(const char *szPath) {
  if (!szPath || !*szPath) return TAVO_LOC_UNKNOWN;
  PLATFORM_GUARD_BEGIN
  TAVOVOLINFO v;
  if (tavo::volume::FindVolume(szPath, v)) return v.locType;
  /* A volume that is not attached still has the location its path names. */
  return tavo::volume::ShapeLocType(tavo::RootStrip(NormalizePath(szPath)), nullptr, nullptr);
  PLATFORM_GUARD_END(TAVO_LOC_UNKNOWN)
}

int TAVOShareBinPathGet(const char *szPath, char *szBuf, size_t cbBuf) {
  return OnVolume(szPath, szBuf && cbBuf, -1, [&](const TAVOVOLINFO &v) { return Copy(szBuf, cbBuf, v.szMountPath); });
}

int TAVOShareVolPathGet(const char *szPath, char *szBuf, size_t cbBuf) { return TAVOShareBinPathGet(szPath, szBuf, cbBuf); }

int VESKVolumeTmpPathGet(const char *szPath, char *szBuf, size_t cbBuf) {
  return OnVolume(szPath, szBuf && cbBuf, -1, [&](const TAVOVOLINFO &v) {
    return Copy(szBuf, cbBuf, std::string(v.szMountPath) + "/@tmp");
  });
}

int TAVOFSDirIsMntPoint(const char *szPath) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string p = NormalizePath(szPath);
  for (const auto &v : *tavo::volume::Volumes())
    if (p == v.szMountPath) return 1;
  std::shared_ptr<const std::vector<tavo::volume::MountEntry>> mounts = tavo::volume::MountTable();
  if (!mounts) {
    VESKCErrSet(ERR_MOUNT_ENUM_FAILED);
    return -1;
  }
  std::string real = tavo::volume::Canonical(p);
  for (const auto &m : *mounts)
    if (m.mountPoint == real) return 1;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFSMountPointsUnder(const char *szPath, PVESKSZLIST *ppList) {
  if (!szPath || !*szPath || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::vector<std::pair<std::string, tavo::volume::MountEntry>> under;
  if (!MountsUnder(szPath, under)) return -1;
  std::vector<std::string> found;
  for (const auto &u : under)
    if (std::find(found.begin(), found.end(), u.first) == found.end()) found.push_back(u.first);
  std::sort(found.begin(), found.end());
  if (!*ppList && !(*ppList = VESKCSzListAlloc(found.size() + 1))) {
    VESKCErrSet(ERR_MOUNT_ENUM_FAILED);
    return -1;
  }
  for (const auto &f : found)
    if (VESKCSzListPush(ppList, f.c_str()) < 0) return -1;
  return static_cast<int>(found.size());
  PLATFORM_GUARD_END(-1)
}

int TAVOFSHasMountPoint(const char *szPath) {
  PVESKSZLIST list = nullptr;
  int n = TAVOFSMountPointsUnder(szPath, &list);
  VESKCSzListFree(list);
  if (n < 0) return -1;
  return n > 0 ? 1 : 0;
}

int TAVOFSMountsAt(const char *szPath, TAVOMOUNTVISITOR pfnVisit, void *pCtx) {
  if (!szPath || !*szPath || !pfnVisit) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::vector<std::pair<std::string, tavo::volume::MountEntry>> under;
  std::vector<tavo::volume::MountEntry> all;
  if (!MountsUnder(szPath, under, true, &all)) return -1;
  for (const auto &u : under) {
    std::string shown = ShownFolderOf(u.second, all);
    if (pfnVisit(u.first.c_str(), u.second.fsType.c_str(), shown.c_str(), pCtx) != 0) return 1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFSHasMountPointType(const char *szPath, unsigned int typeMask) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::vector<std::pair<std::string, tavo::volume::MountEntry>> under;
  if (!MountsUnder(szPath, under)) return -1;
  const std::string browse = NormalizePath(szPath) + "/#snapshot";
  for (const auto &u : under)
    if (MountTypeOf(u.first, u.second, browse) & typeMask) return 1;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOVolumeDeclare(const char *szSysMountPath, const TAVOVOLINFO *pInfo) {
  if (!szSysMountPath || !*szSysMountPath || !pInfo) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  return tavo::volume::DeclareIn(tavo::RootPath(TAVO_VOLUME_TABLE), szSysMountPath, *pInfo);
  PLATFORM_GUARD_END(-1)
}

int TAVOVolumeUndeclare(const char *szSysMountPath) {
  if (!szSysMountPath || !*szSysMountPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string table = tavo::RootPath(TAVO_VOLUME_TABLE);
  int removed = VESKCFileRemoveSection(table.c_str(), NormalizePath(szSysMountPath).c_str());
  tavo::volume::ForgetVolumes();
  return removed == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"

extern "C" TAVO_EXPORT const char *TAVOFSTypeName(int fsType) {
  switch (fsType) {
    case TAVO_FSTYPE_EXT3: return "ext3";
    case TAVO_FSTYPE_EXT4: return "ext4";
    case TAVO_FSTYPE_BTRFS: return "btrfs";
    case TAVO_FSTYPE_VFAT: return "vfat";
    case TAVO_FSTYPE_NTFS: return "ntfs";
    case TAVO_FSTYPE_EXFAT: return "exfat";
    case TAVO_FSTYPE_HFSPLUS: return "hfsplus";
    case TAVO_FSTYPE_OTHER: return "other";
    default: return "unknown";
  }
}
