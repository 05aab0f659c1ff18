#pragma once
/* Helpers shared by the attribute-store sources; not part of the public interface. */
#include <tavoshare/attr.h>

#include <json-c/json.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

namespace tavo::attr {

/* Path buffers of the store. */
constexpr size_t kPathSize = 4096;

struct JsonDeleter { void operator()(json_object *p) const { json_object_put(p); } };
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

/* The folder of an attribute file, held open so that the file and the names beside it
 * (temporary and kept-aside files) are reached through it. A file in an extended-attribute
 * folder lies below a share's volume, where users write: its folder is reached without
 * following a link (TAVOEAOpen) and no name in it is followed either. The system folder is
 * root's own and is opened as named. When ok() is false the error is set: ERR_SYMLINK for a
 * link on the way, ERR_FILE_NOT_FOUND for a missing folder, ERR_OPEN_FAILED otherwise. */
class AttrFolder {
 public:
  explicit AttrFolder(const std::string &filePath);
  ~AttrFolder();
  AttrFolder(const AttrFolder &) = delete;
  AttrFolder &operator=(const AttrFolder &) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /* The file's own name in the folder, and the path of a name in it (for the log). */
  const std::string &leaf() const { return leaf_; }
  std::string PathOf(const std::string &name) const;
  /* openat(2) of a name in the folder, close-on-exec; a link is not followed (ELOOP) in an
   * extended-attribute folder. */
  int Open(const std::string &name, int flags, mode_t mode = 0) const;
  /* The status of a name itself, a link not followed. */
  bool Lstat(const std::string &name, struct stat *st) const;
  /* Whether a name is there: a link counts as itself in an extended-attribute folder, as its
   * target in the system folder. */
  bool Exists(const std::string &name) const;
  /* A link planted in an extended-attribute folder (never one in the system folder). */
  bool IsLink(const std::string &name) const;

 private:
  bool beneath_;
  std::string dir_, leaf_;
  int fd_ = -1;
};

/* Parses the folder's attribute file. Only a JSON object is an attribute file: anything else
 * (not JSON, an array, a bare value) counts as damaged (ERR_BAD_FORMAT). NULL when damaged or
 * not to be read, with the error set; *pUnreadable (when given) tells the two apart. A file that
 * merely could not be opened or read (descriptors used up, an I/O error: ERR_OPEN_FAILED) is not
 * damaged: moved aside, it would cost the share its identity or its hold for a passing failure.
 * Nor is a link planted in an extended-attribute folder read (ERR_SYMLINK). */
JsonPtr ParseObjectFile(const AttrFolder &folder, bool *pUnreadable = nullptr);

/* Writes pValueObj as the folder's file name, replacing it whole: a reader sees the old file or
 * the new one, never a part. Errors as ShareAttrConfigDump. */
int DumpInFolder(const AttrFolder &folder, const std::string &name, json_object *pValueObj);

/* True for the 36-character 8-4-4-4-12 hexadecimal form. The UUID names a file of the system
 * location, so nothing else may ever be used as one. */
bool IsUuidText(const char *text);

/* Holds the attribute lock for a scope; held() tells whether the lock was had. */
class AttrLockHold {
 public:
  explicit AttrLockHold(int op) : held_(ShareAttrConfigLock(op) == 0) {}
  ~AttrLockHold() { if (held_) ShareAttrConfigUnlock(); }
  bool held() const { return held_; }
  AttrLockHold(const AttrLockHold &) = delete;
  AttrLockHold &operator=(const AttrLockHold &) = delete;
 private:
  bool held_;
};

/* Decides a change of one attribute from its stored value (NULL when absent): puts the new
 * value in next (left empty: remove the member) and returns 1 to write it, 0 to leave the file
 * as it is, -1 to fail with the error it set. */
using AttrChangeFn = std::function<int(json_object *current, JsonPtr &next)>;

/* Reads the attribute's file, decides and writes it back in one hold of the exclusive
 * attribute lock, so no other writer comes between the read and the write. A damaged file is
 * moved aside; with damagedIsAbsent the change then starts from an empty file, else it fails
 * with ERR_BAD_FORMAT. Returns change()'s 0, the write's 0 or -1. */
int ShareAttrChange(const TAVOSHARE *pShare, unsigned int id, bool damagedIsAbsent, const AttrChangeFn &change);

}  // namespace tavo::attr

/* The hold check on a share's "readonly" object: 1 held by szWho (NULL matches nobody), 0 free,
 * -1 held by another subscriber (ERR_READ_ONLY_HELD; *pszMsg, when pszMsg is given, receives a
 * strdup copy of the holder's message) or malformed (ERR_BAD_FORMAT). */
int ShareAttrReadOnlyCheck(json_object *pReadOnly, const char *szWho, char **pszMsg);

/* The share's "readonly" object with a new reference. NULL with *pFree set to true when the
 * share has none (no file, no member, no UUID to name its file); NULL with *pFree false when
 * it could not be read (the lock stayed busy, the file was damaged). */
json_object *ShareAttrReadOnlyRead(const TAVOSHARE *pShare, bool *pFree);

/* TAVOShareAttrReadOnlyCanReg for a record the caller has read already (e.g. under the lock of
 * the write it is about to make), so the share is not looked up again. */
int ShareAttrReadOnlyCanRegShare(const TAVOSHARE *pShare, const char *szWho, char **pszMsg);

/* After a hold changed: sets the share's read-only flag, writes the share (TAVOShareUpdate),
 * then writes its NFS rules again and reloads the file services. 0, or -1 when the update
 * failed (logged). */
int ShareAttrReadOnlyFlagApply(PTAVOSHARE pShare, int readOnly);

/* Undoes a hold change whose flag could not follow: the stored hold goes back to pPrevious
 * (NULL: none) when it is still pWritten (NULL: none). Keeps the last error. */
void ShareAttrReadOnlyRollback(const TAVOSHARE *pShare, json_object *pWritten, json_object *pPrevious);
