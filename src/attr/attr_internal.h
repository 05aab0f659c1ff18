#pragma once
/* Helpers shared by the attribute-store sources; not part of the public interface. */
#include <tavoshare/attr.h>

#include <json-c/json.h>

#include <memory>
#include <string>

namespace tavo::attr {

/* Path buffers of the store. */
constexpr size_t kPathSize = 4096;

struct JsonDeleter { void operator()(json_object *p) const { json_object_put(p); } };
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

/* Parses an attribute file. Only a JSON object is an attribute file: anything else (not JSON,
 * an array, a bare value) counts as damaged. NULL when damaged or unreadable; *pUnreadable
 * (when given) tells the two apart. A file that merely could not be opened or read (descriptors
 * used up, an I/O error) is not damaged: moved aside, it would cost the share its identity or
 * its hold for a passing failure. */
JsonPtr ParseObjectFile(const std::string &path, bool *pUnreadable = nullptr);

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

}  // namespace tavo::attr

/* The hold check on a share's "readonly" object: 1 held by szWho (NULL matches nobody), 0 free,
 * -1 held by another subscriber (ERR_READ_ONLY_HELD; *pszMsg, when pszMsg is given, receives a
 * strdup copy of the holder's message) or malformed (ERR_BAD_FORMAT). */
int ShareAttrReadOnlyCheck(json_object *pReadOnly, const char *szWho, char **pszMsg);

/* The share's "readonly" object with a new reference. NULL with *pFree set to true when the
 * share has none (no file, no member, no UUID to name its file); NULL with *pFree false when
 * it could not be read (the lock stayed busy, the file was damaged). */
json_object *ShareAttrReadOnlyRead(const TAVOSHARE *pShare, bool *pFree);
