/* What interrupted operations leave behind: forbidden shares, half-done deletes and creates,
 * data in "@tmp" and right-map sections out of step with the database. Everything is looked at,
 * and mended, under the share-configuration lock, so no running operation is mid-way. */
#include <ctype.h>
#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <tavo/acl.h>
#include <tavo/btrfs.h>
#include <tavo/beneath.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/sharedb.h>
#include <tavo/volume.h>
#include <tavoshare/check.h>
#include <tavoshare/map.h>

#include "frame/close_mark.h"
#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_create_journal.h"
#include "share/share_delete_journal.h"

namespace {

using tavo::SharePtr;

struct Check {
  bool repair = false;
  TAVOSHARE_CHECK_REPORT report = nullptr;
  void *ctx = nullptr;
  int unmended = 0;
  tavo::ShareDBTransaction *txn = nullptr;
  bool dbChanged = false;
  std::vector<SharePtr> shares;
  std::vector<std::string> deleteNotesDone;  /* removed once the database is written */

  void Found(const char *kind, const std::string &subject, bool mended) {
    if (!mended) ++unmended;
    if (report) report(kind, subject.c_str(), mended ? 1 : 0, ctx);
  }
};

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

/* The folder that holds a share's data: its path, or an encryption share's lower folder. */
std::string DataFolder(const TAVOSHARE *share) {
  int encryption = 0;
  char lower[4096];
  if (VESKShareIsEncryptionGet(share, &encryption) == 0 && encryption &&
      VESKShareEncryptPathGet(share->path, lower, sizeof(lower)) == 0)
    return lower;
  return share->path;
}

bool VolumeIsThere(const TAVOSHARE *share) {
  char volume[4096];
  return TAVOShareVolPathGet(share->path, volume, sizeof(volume)) == 0 && TAVOFSDirIsMntPoint(volume) == 1;
}

/* Removes a folder the library made: a subvolume as such, anything else by a walk that never
 * follows the links it meets nor enters another mount. */
bool RemoveFolder(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode) && TAVOBtrfsIsSubVol(path.c_str()) == 1) return TAVOBtrfsDeleteSubvol(path.c_str()) == 0;
  return TAVOBeneathRemoveTree(nullptr, path.c_str()) == 0;
}

bool RemoveMapSection(const std::string &name) {
  std::string map = tavo::RootPath(TAVO_SHARE_RIGHT_MAP);
  return VESKCFileExist(map.c_str()) != 1 || VESKCFileRemoveSection(map.c_str(), name.c_str()) == 0;
}

/* Shares forbidden by an operation that is gone: opened again, or, when their data folder is
 * gone already, deleted for good. */
void CheckForbidden(Check &c) {
  for (auto &share : c.shares) {
    int forbidden = 0;
    if (VESKShareIsForbiddenGet(share.get(), &forbidden) < 0 || !forbidden || !tavo::CloseMarkIsStale(share.get()))
      continue;
    const std::string name = share->name;
    if (Exists(DataFolder(share.get()))) {
      bool mended = c.repair && VESKShareIsForbiddenSet(share.get(), 0) == 0 && tavo::CloseMarkClear(share.get()) == 0 &&
                    TAVOShareDBSet(c.txn->db(), share->name, share.get()) == 0;
      c.dbChanged = c.dbChanged || mended;
      c.Found("forbidden", name, mended);
    } else {
      bool mended = c.repair && TAVOShareDBDelete(c.txn->db(), share->name) == 0;
      c.dbChanged = c.dbChanged || mended;
      c.Found("half-deleted", name, mended);
      if (mended) share.reset();
    }
  }
}

/* Notes of deletes that were killed (or whose last write failed): a share whose data folder is
 * gone is deleted for good (its data is then tmp-data); one that still has it stays as it is,
 * and only the note goes. */
void CheckDeleteNotes(Check &c) {
  for (const auto &note : tavo::DeleteNotesRead()) {
    if (!tavo::ProcessMarkIsGone(note.owner)) continue;
    SharePtr *share = nullptr;
    for (auto &s : c.shares)
      if (s && strcasecmp(s->name, note.name.c_str()) == 0) share = &s;
    bool finish = share && !Exists(DataFolder(share->get()));
    bool mended = c.repair && (!finish || TAVOShareDBDelete(c.txn->db(), (*share)->name) == 0);
    if (mended) c.deleteNotesDone.push_back(note.name);
    if (mended && finish) {
      c.dbChanged = true;
      share->reset();
    }
    c.Found(finish ? "half-deleted" : "delete-note", note.name, mended);
  }
}

/* A share whose folder a running delete has moved away already is not an orphan. */
bool BeingDeleted(const TAVOSHARE *share) {
  const std::string owner = tavo::DeleteNoteOwner(share->name);
  return !owner.empty() && !tavo::ProcessMarkIsGone(owner);
}

void CheckEntries(Check &c) {
  for (const auto &share : c.shares) {
    if (!share || Exists(DataFolder(share.get())) || !VolumeIsThere(share.get()) || BeingDeleted(share.get())) continue;
    c.Found("orphan-entry", share->name, false);
  }
}

/* A share folder whose POSIX ACLs no longer say what its stored ACL says (setfacl, chmod or a
 * client changed them behind the library's back); mended by writing the stored ACL again, or,
 * for a folder without one, by going back to its mode bits. Folders on file systems without
 * POSIX ACLs, locked shares and links are passed over. */
bool PosixAclMended(const std::string &path) {
  PTAVOACL raw = nullptr;
  if (TAVOACLGet(path.c_str(), -1, TAVO_ACL_GET_STORED, &raw) != 0) return TAVOACLRemove(path.c_str(), -1) == 0;
  tavo::AclPtr stored(raw);
  return TAVOACLSet(path.c_str(), -1, stored.get()) == 0;
}

void CheckPosixAcls(Check &c) {
  for (const auto &share : c.shares) {
    struct stat st;
    if (!share || lstat(share->path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (TAVOACLPosixCheck(share->path, -1) != 0) continue;
    c.Found("posix-acl", share->name, c.repair && PosixAclMended(share->path));
  }
}

const TAVOSHARE *FindShare(const Check &c, const std::string &name) {
  for (const auto &share : c.shares)
    if (share && strcasecmp(share->name, name.c_str()) == 0) return share.get();
  return nullptr;
}

/* Notes of creates that were killed: a folder such a create made goes, unless the share exists
 * after all (the entry was added just before the end). */
void CheckCreateNotes(Check &c) {
  for (const auto &note : tavo::CreateNotesRead()) {
    if (!tavo::ProcessMarkIsGone(note.owner)) continue;
    bool orphan = !FindShare(c, note.name) && !note.existed && !note.folder.empty() && Exists(note.folder);
    bool mended = c.repair && (!orphan || RemoveFolder(note.folder));
    if (mended) tavo::CreateNoteRemove(note.name);
    c.Found(orphan ? "orphan-folder" : "create-note", orphan ? note.folder : note.name, mended);
  }
}

/* "<name>.<seconds>", the name a delete gives a folder it moves into "@tmp", and that with
 * "@eaDir" after it for the folder's extended-attribute folder; the name. */
bool MovedFolderName(std::string entry, std::string &name) {
  const std::string ea = "@eaDir";
  if (entry.size() > ea.size() && entry.compare(entry.size() - ea.size(), ea.size(), ea) == 0)
    entry.resize(entry.size() - ea.size());
  size_t dot = entry.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == entry.size()) return false;
  for (size_t i = dot + 1; i < entry.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(entry[i]))) return false;
  name = entry.substr(0, dot);
  return true;
}

/* Data of deleted shares in each volume's "@tmp". A folder whose share still has its entry
 * (a delete that could not remove the entry keeps it there on purpose) stays. */
void CheckTmpData(Check &c) {
  PVESKSZLIST raw = nullptr;
  if (TAVOVolumeEnum(&raw) < 0) return;
  tavo::SzListPtr volumes(raw);
  for (size_t v = 0; v < VESKCSzListCount(volumes.get()); ++v) {
    const std::string tmp = std::string(VESKCSzListGet(volumes.get(), v)) + "/@tmp";
    struct stat st;
    if (lstat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    PVESKSZLIST rawEntries = nullptr;
    if (VESKCFileEnumDir(tmp.c_str(), nullptr, &rawEntries, 0) < 0) continue;
    tavo::SzListPtr entries(rawEntries);
    for (size_t i = 0; i < VESKCSzListCount(entries.get()); ++i) {
      std::string entry = VESKCSzListGet(entries.get(), i), name;
      if (!MovedFolderName(entry, name)) continue;
      if (name.size() > 2 && name.front() == '@' && name.back() == '@') name = name.substr(1, name.size() - 2);
      if (FindShare(c, name)) continue;
      std::string path = tmp + "/" + entry;
      c.Found("tmp-data", path, c.repair && RemoveFolder(path));
    }
  }
}

const tavo::IniSection *SectionOf(const tavo::IniDocument &map, const std::string &name) {
  for (const auto &section : map.sections)
    if (section.name == name) return &section;
  return nullptr;
}

const std::string *KeyOf(const tavo::IniSection *section, const std::string &key) {
  for (const auto &kv : section->keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

/* The right map against the database: a section per share (by name, or a pointer section and
 * the GUID section it names), nothing else. */
void CheckMap(Check &c) {
  std::string mapPath = tavo::RootPath(TAVO_SHARE_RIGHT_MAP);
  std::string text;
  tavo::IniDocument map;
  if (VESKCFileExist(mapPath.c_str()) == 1 && (!tavo::ReadFile(mapPath, text) || !tavo::IniParse(text, map))) return;
  std::set<std::string> wanted;
  for (const auto &share : c.shares) {
    if (!share) continue;
    wanted.insert(share->name);
    const tavo::IniSection *own = SectionOf(map, share->name);
    if (own && KeyOf(own, "guid")) wanted.insert(*KeyOf(own, "guid"));
  }
  for (const auto &section : map.sections) {
    if (wanted.count(section.name)) continue;
    c.Found("stale-map", section.name, c.repair && RemoveMapSection(section.name));
  }
  for (const auto &share : c.shares) {
    if (!share || SectionOf(map, share->name)) continue;
    c.Found("missing-map", share->name, c.repair && TAVOShareMapSet(share->name, share.get(), nullptr) == 0);
  }
}

bool ReadShares(Check &c) {
  PVESKSZLIST raw = nullptr;
  if (TAVOShareDBEnum(c.txn->db(), &raw) < 0) return false;
  tavo::SzListPtr names(raw);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareDBGet(c.txn->db(), VESKCSzListGet(names.get(), i), &share) == 0) c.shares.emplace_back(share);
  }
  return true;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareCheck(int repair, TAVOSHARE_CHECK_REPORT pfnReport, void *pCtx) {
  TAVO_C_GUARD(-1, {
    tavo::VolumeListHold volumes;  // every share's volume is looked up
    tavo::ShareDBTransaction txn;
    if (!txn.ok()) return -1;
    Check c;
    c.repair = repair != 0;
    c.report = pfnReport;
    c.ctx = pCtx;
    c.txn = &txn;
    if (!ReadShares(c)) return -1;
    CheckForbidden(c);
    CheckDeleteNotes(c);
    CheckEntries(c);
    CheckPosixAcls(c);
    CheckCreateNotes(c);
    CheckTmpData(c);
    if (c.dbChanged && txn.Commit() != 0) return -1;
    for (const auto &name : c.deleteNotesDone) tavo::DeleteNoteRemove(name);
    CheckMap(c);
    return txn.End() ? c.unmended : -1;
  })
}
