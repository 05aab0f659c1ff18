/* The share record: its members, the field map behind pFields, the flag accessors and the
 * conversion to and from the keys the share database stores. */
#include <tavo/share.h>

#include <tavo/errors.h>
#include <tavo/numbers.h>
#include <tavo/szhash.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "share_internal.h"

namespace tavo::share {

// The pointer leads into items, so it can dangle once Set appends or Remove erases. The comparison
// is exact, so callers must pass the key as NormalizeKey writes it.
const std::string *Fields::Get(std::string_view key) const {
  for (const auto &kv : items)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

// Overwrites in place when the key exists, so a key appears once and keeps its position; only a
// new key is appended. The key is stored as given, without normalizing.
void Fields::Set(std::string_view key, std::string_view value) {
  for (auto &kv : items) {
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  }
  items.emplace_back(key, value);
}

bool Fields::Remove(const std::string &key) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->first == key) {
      items.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

/* Whether the key is already as NormalizeKey writes it: no capital, no tab, single spaces only
 * between words, and none of the spellings it maps to another. The database's own keys are. */
bool IsNormalKey(std::string_view key) {
  // An empty key counts as normal, because NormalizeKey would return it unchanged; a leading or
  // trailing space does not.
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return key.empty();
  char before = 0;
  for (char c : key) {
    if ((c >= 'A' && c <= 'Z') || c == '\t' || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  // These spellings pass the character checks but still need NormalizeKey's mapping, so this list
  // must match the one at its end.
  return key != "readonly" && key != "browsable" && key != "invalidusers" && key != "readlist" &&
         key != "writelist";
}

}  // namespace

// Avoids a copy when the key is already normal. Otherwise the view points into scratch, so it
// holds only until scratch is changed or destroyed; with a normal key it lives as long as the
// caller's text.
std::string_view NormalKeyView(std::string_view key, std::string &scratch) {
  if (IsNormalKey(key)) return key;
  scratch = NormalizeKey(key);
  return scratch;
}

std::string NormalizeKey(std::string_view key) {
  std::string out;
  bool space = false;
  for (char c : key) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next word, so leading and trailing
      // blanks vanish and runs collapse: "\tRead \t Only " becomes "read only".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    // Lowercases ASCII letters by hand, so the result does not depend on the locale and other
    // bytes pass through unchanged.
    out += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  }
  // Runs after the cleaning, so "ReadOnly" is caught as well. A spelling added here must also be
  // added to IsNormalKey, or NormalKeyView would pass it through unmapped.
  if (out == "readonly") return TAVO_SHARE_KEY_READ_ONLY;
  if (out == "browsable") return TAVO_SHARE_KEY_BROWSEABLE;
  if (out == "invalidusers") return "invalid users";
  if (out == "readlist") return "read list";
  if (out == "writelist") return "write list";
  return out;
}

}  // namespace tavo::share

namespace {

using tavo::share::Fields;
using tavo::share::KeyList;

/* Keys that live in members or are derived; never kept in the field map. */
bool IsMemberKey(const std::string &k) {
  return k == "path" || k == "comment" || k == "read list" || k == "write list" || k == "invalid users";
}
// RecordToKeys skips these in the map because it derives the first three from the members itself,
// and VESKShareFieldSet refuses them.
bool IsReservedKey(const std::string &k) {
  return k == "available" || k == "tavo:status" || k == "tavo:key_length" || k == "name";
}

// Gives a mutable map even for a const record, and null when pFields is null, so callers test
// pFields first.
Fields *FieldsOf(const TAVOSHARE *p) { return static_cast<Fields *>(p->pFields); }

// Text that is neither a yes nor a no word gives the fallback, so the caller's default decides:
// "maybe" is false for a fallback of false and true for a fallback of true.
bool ParseBool(std::string_view v, bool fallback) {
  if (v == "yes") return true; /* as the library writes them */
  if (v == "no") return false;
  // The view may lack a closing NUL, so the sizes are compared first and strncasecmp stays within
  // v; "yes please" does not match "yes".
  auto is = [v](const char *word) { return v.size() == strlen(word) && strncasecmp(v.data(), word, v.size()) == 0; };
  if (is("yes") || is("true") || is("on") || v == "1") return true;
  if (is("no") || is("false") || is("off") || v == "0") return false;
  return fallback;
}

/* Replaces a malloc'd member; an empty list is NULL, as the record promises. */
bool SetMember(char **slot, const char *value, bool emptyIsNull) {
  char *copy = nullptr;
  if (value && !(emptyIsNull && !*value)) {
    // The copy is made before the old string is freed, so a failed allocation leaves the member as
    // it was and value may point into the old string.
    copy = strdup(value);
    if (!copy) {
      VESKCErrSet(ERR_OUT_OF_MEMORY);
      return false;
    }
  }
  free(*slot);
  *slot = copy;
  return true;
}

// The same contract for text that need not end in a NUL, such as a view into a parsed database.
bool SetMember(char **slot, std::string_view value, bool emptyIsNull) {
  char *copy = nullptr;
  if (!(emptyIsNull && value.empty())) {
    copy = strndup(value.data(), value.size());
    if (!copy) {
      VESKCErrSet(ERR_OUT_OF_MEMORY);
      return false;
    }
  }
  free(*slot);
  *slot = copy;
  return true;
}

// Maps a normalized key to the member that holds it, so the readers and setters share one table.
// Null means the key is not a string member; the share's name is deliberately not reachable this
// way.
char **MemberSlot(TAVOSHARE *p, std::string_view k) {
  if (k == "path") return &p->path;
  if (k == "comment") return &p->comment;
  if (k == "read list") return &p->readList;
  if (k == "write list") return &p->writeList;
  if (k == "invalid users") return &p->denyList;
  return nullptr;
}

TAVOSHARE *NewRecord() {
  // Zeroed memory makes each string member NULL and the status 0, so TAVOShareFree can take the
  // record however few members have been filled.
  auto *p = static_cast<TAVOSHARE *>(calloc(1, sizeof(TAVOSHARE)));
  if (!p) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  p->pFields = new (std::nothrow) Fields;
  if (!p->pFields) {
    free(p);
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  return p;
}

bool CheckShare(const void *p, const void *v) {
  if (!p || !v) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

// Returns -1 only for null arguments. An absent key, a missing map or an unrecognized word all
// succeed with the fallback in *pValue.
int GetBoolField(const TAVOSHARE *p, const char *key, bool fallback, int *pValue) {
  if (!CheckShare(p, pValue)) return -1;
  const std::string *v = p->pFields ? FieldsOf(p)->Get(key) : nullptr;
  *pValue = (v ? ParseBool(*v, fallback) : fallback) ? 1 : 0;
  return 0;
}

int SetBoolField(TAVOSHARE *p, const char *key, int value) {
  // There is no output pointer to check here, so the record stands in for both arguments.
  if (!CheckShare(p, p)) return -1;
  PLATFORM_GUARD_BEGIN
  if (!p->pFields && !(p->pFields = new Fields)) return -1;
  // Stores an explicit "no" rather than removing the key, so the getter's fallback no longer
  // applies.
  FieldsOf(p)->Set(key, value ? "yes" : "no");
  return 0;
  PLATFORM_GUARD_END(-1)
}

int GetStatusBit(const TAVOSHARE *p, unsigned int bit, int *pValue) {
  if (!CheckShare(p, pValue)) return -1;
  *pValue = (p->status & bit) ? 1 : 0;
  return 0;
}

int SetStatusBit(TAVOSHARE *p, unsigned int bit, int value) {
  if (!CheckShare(p, p)) return -1;
  if (value) p->status |= bit;
  else p->status &= ~bit;
  return 0;
}

}  // namespace

namespace tavo::share {

// Builds the list from the members first and then the remaining map entries. The name is not part
// of it, so callers carry or compare it separately.
KeyList RecordToKeys(const TAVOSHARE &s) {
  KeyList out;
  const Fields *f = s.pFields ? FieldsOf(&s) : nullptr;
  // Path and comment are written even when empty and left out only when NULL, whereas the three
  // lists below are left out in both cases.
  if (s.path) out.emplace_back("path", s.path);
  if (s.comment) out.emplace_back("comment", s.comment);
  if (s.readList && *s.readList) out.emplace_back("read list", s.readList);
  if (s.writeList && *s.writeList) out.emplace_back("write list", s.writeList);
  if (s.denyList && *s.denyList) out.emplace_back("invalid users", s.denyList);
  // "available" is computed from the status alone: either bit makes it "no". It is not a setting
  // of its own, so the two cannot disagree in the output.
  bool closed = s.status & (TAVO_SHARE_STATUS_FORBIDDEN | TAVO_SHARE_STATUS_LOCKED);
  out.emplace_back("available", closed ? "no" : "yes");
  // Always written, as plain "yes" or "no", whatever the map holds: absent or unrecognized text
  // becomes "no" here and "yes" for "browseable" below.
  const std::string *ro = f ? f->Get(TAVO_SHARE_KEY_READ_ONLY) : nullptr;
  out.emplace_back(TAVO_SHARE_KEY_READ_ONLY, (ro && ParseBool(*ro, false)) ? "yes" : "no");
  const std::string *br = f ? f->Get(TAVO_SHARE_KEY_BROWSEABLE) : nullptr;
  out.emplace_back(TAVO_SHARE_KEY_BROWSEABLE, (!br || ParseBool(*br, true)) ? "yes" : "no");
  char buf[32];
  // The 0x prefix matters, because ReadStatus lets strtoul pick the base from it: a status of 26
  // is written "0x1A" and reads back as 26.
  snprintf(buf, sizeof buf, "0x%X", s.status);
  out.emplace_back("tavo:status", buf);
  // A zero length is left out; RecordFrom then leaves the zero that calloc put there.
  if (s.keyLength) out.emplace_back("tavo:key_length", std::to_string(s.keyLength));
  if (f) {
    for (const auto &kv : f->items) {
      // Both were written above with their defaults applied, so copying them again would list the
      // key twice.
      if (kv.first == TAVO_SHARE_KEY_READ_ONLY || kv.first == TAVO_SHARE_KEY_BROWSEABLE) continue;
      if (IsMemberKey(kv.first) || IsReservedKey(kv.first)) continue;
      out.push_back(kv);
    }
  }
  return out;
}

namespace {

/* The key and value of an owned pair and of a view of a parsed database alike. */
std::string_view KeyOf(const std::pair<std::string, std::string> &kv) { return kv.first; }
std::string_view ValueOf(const std::pair<std::string, std::string> &kv) { return kv.second; }
std::string_view KeyOf(const KeyView &kv) { return kv.key; }
std::string_view ValueOf(const KeyView &kv) { return kv.value; }

/* A number at the start of v, as strtoul/atoi read it; v need not end in a NUL. */
template <class Number>
Number NumberOf(std::string_view v, Number (*read)(const char *)) {
  // The readers need a closing NUL, which a view may lack. Up to 31 characters fit here with it;
  // longer text takes the std::string path below.
  char small[32];
  if (v.size() < sizeof small) {
    if (!v.empty()) memcpy(small, v.data(), v.size());
    small[v.size()] = '\0';
    return read(small);
  }
  return read(std::string(v).c_str());
}
// Base 0 takes the base from the prefix: "0x1F" is 31, "010" is octal 8 and "12" is 12. Text
// without a number gives 0.
unsigned int ReadStatus(const char *s) { return static_cast<unsigned int>(strtoul(s, nullptr, 0)); }
int ReadInt(const char *s) { return atoi(s); }

/* Works on owned keys and on views of a parsed database alike. */
template <class Keys>
TAVOSHARE *RecordFrom(std::string_view name, const Keys &keys) {
  TAVOSHARE *p = NewRecord();
  if (!p) return nullptr;
  // Owns the record from here on, so the early returns and any exception free it along with the
  // members already set.
  tavo::SharePtr hold(p);
  if (!SetMember(&p->name, name, false)) return nullptr;
  Fields *f = FieldsOf(p);
  f->items.reserve(4); /* "read only" and "browseable" at least, in one allocation */
  bool haveStatus = false, available = true;
  unsigned int extraStatus = 0;
  std::string scratch;
  for (const auto &raw : keys) {
    // The view may point into scratch, which the next round can overwrite, so nothing may keep k;
    // Set stores its own copy.
    std::string_view k = NormalKeyView(KeyOf(raw), scratch);
    std::string_view v = ValueOf(raw);
    if (char **slot = MemberSlot(p, k)) {
      // The last argument is true for the three lists only, so an empty list becomes NULL while an
      // empty path or comment stays an empty string.
      if (!SetMember(slot, v, k != "path" && k != "comment")) return nullptr;
    } else if (k == "name") {
      /* the section name is the share's name */
    } else if (k == "available") {
      // Only noted here; it takes effect after the loop, and only when the keys hold no
      // "tavo:status".
      available = ParseBool(v, true);
    } else if (k == "tavo:status") {
      p->status = NumberOf(v, ReadStatus);
      haveStatus = true;
    } else if (k == "tavo:key_length") {
      p->keyLength = NumberOf(v, ReadInt);
    } else if (k == "win share") {  /* the spellings of default-share configurations */
      f->Set(TAVO_SHARE_KEY_WIN_SHARE, ParseBool(v, false) ? "yes" : "no");
    } else if (k == "skip smb perm") {
      f->Set(TAVO_SHARE_KEY_SKIP_SMB_PERM, ParseBool(v, false) ? "yes" : "no");
    } else if (k == "edit tavoacl") {
      // Stored as a digit because VESKShareACLStatusGet reads this field with atoi, which would
      // turn "yes" into 0.
      f->Set(TAVO_SHARE_KEY_ACL_STATUS, ParseBool(v, false) ? "1" : "0");
    } else if (k == "mediaindex") {
      // Kept apart from p->status, since a "tavo:status" key later in the list assigns the whole
      // value and would wipe the bit.
      if (ParseBool(v, false)) extraStatus |= TAVO_SHARE_STATUS_INDEXED;
    } else {
      f->Set(k, v);
    }
  }
  /* A section written by hand with "available = no" and no status of ours stays closed when
   * the library rewrites it. */
  if (!haveStatus && !available) p->status |= TAVO_SHARE_STATUS_FORBIDDEN;
  p->status |= extraStatus;
  return hold.release();
}

}  // namespace

// A null name is taken as an empty one, since a string_view must not be built from a null pointer.
TAVOSHARE *RecordFromKeys(const char *name, const KeyList &keys) { return RecordFrom(name ? name : "", keys); }

TAVOSHARE *RecordFromKeys(std::string_view name, const KeyViews &keys) { return RecordFrom(name, keys); }

}  // namespace tavo::share

extern "C" {

// Without a source it returns an empty record with a NULL name. Otherwise it makes a deep copy in
// which empty lists become NULL; if a member cannot be copied, the partial record is freed and
// null returned.
PTAVOSHARE TAVOShareAlloc(const TAVOSHARE *pSrc) {
  PLATFORM_GUARD_BEGIN
  TAVOSHARE *p = NewRecord();
  if (!p || !pSrc) return p;
  tavo::SharePtr hold(p);
  if (!SetMember(&p->name, pSrc->name, false) || !SetMember(&p->comment, pSrc->comment, false) ||
      !SetMember(&p->path, pSrc->path, false) || !SetMember(&p->readList, pSrc->readList, true) ||
      !SetMember(&p->writeList, pSrc->writeList, true) || !SetMember(&p->denyList, pSrc->denyList, true))
    return nullptr;
  p->status = pSrc->status;
  p->keyLength = pSrc->keyLength;
  // Assigns the map's contents, not the pointer, so that each record deletes its own map.
  if (pSrc->pFields) *FieldsOf(p) = *FieldsOf(pSrc);
  return hold.release();
  PLATFORM_GUARD_END(nullptr)
}

// Accepts null. The strings come from malloc and the map from new, hence free for the one and
// delete for the other. Pointers handed out by the getters end here.
void TAVOShareFree(PTAVOSHARE pShare) {
  if (!pShare) return;
  free(pShare->name);
  free(pShare->comment);
  free(pShare->path);
  free(pShare->readList);
  free(pShare->writeList);
  free(pShare->denyList);
  delete FieldsOf(pShare);
  free(pShare);
}

PTAVOSHARE VESKShareAllocFromConf(const char *szName, const VESKSZHASH *pHash, int flags) {
  if (!szName || !pHash) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  PLATFORM_GUARD_BEGIN
  KeyList keys;
  size_t n = VESKCSzHashCount(pHash);
  for (size_t i = 0; i < n; ++i) {
    const char *k = VESKCSzHashKeyAt(pHash, i);
    const char *v = VESKCSzHashValueAt(pHash, i);
    // Entries without a key are skipped, and a null value becomes an empty string because the list
    // holds std::string.
    if (k) keys.emplace_back(k, v ? v : "");
  }
  return tavo::share::RecordFromKeys(szName, keys);
  PLATFORM_GUARD_END(nullptr)
}

// With *ppHash null a new hash is made and the caller owns it. Otherwise the keys are set in the
// caller's hash, and entries the record does not produce are left alone.
int VESKShareConvertToConfHash(const TAVOSHARE *pShare, PVESKSZHASH *ppHash) {
  if (!pShare || !ppHash) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  bool allocated = false;
  if (!*ppHash) {
    if (!(*ppHash = VESKCSzHashAlloc(32))) return -1;
    allocated = true;
  }
  for (const auto &kv : tavo::share::RecordToKeys(*pShare)) {
    if (VESKCSzHashSetValue(ppHash, kv.first.c_str(), kv.second.c_str()) != 0) {
      // Only a hash made in this call is freed. The caller's own hash survives a failure but may
      // already hold some of the new keys.
      if (allocated) {
        VESKCSzHashFree(*ppHash);
        *ppHash = nullptr;
      }
      return -1;
    }
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// The string belongs to the record and lasts until the name is set again or the record is freed;
// the same goes for the path below.
const char *VESKShareNameGet(const TAVOSHARE *pShare) { return pShare ? pShare->name : nullptr; }
const char *VESKSharePathGet(const TAVOSHARE *pShare) { return pShare ? pShare->path : nullptr; }

int VESKShareNameSet(PTAVOSHARE pShare, const char *szName) {
  if (!pShare || !szName) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return SetMember(&pShare->name, szName, false) ? 0 : -1;
}

int VESKSharePathSet(PTAVOSHARE pShare, const char *szPath) {
  if (!pShare || !szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return SetMember(&pShare->path, szPath, false) ? 0 : -1;
}

// Unlike the name and the path, a null comment is accepted and clears the member to NULL.
int VESKShareCommentSet(PTAVOSHARE pShare, const char *szComment) {
  if (!pShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return SetMember(&pShare->comment, szComment, false) ? 0 : -1;
}

// The caller must not free the result. It points into the record, except for "available", and a
// later change to the record may end it. Null means either an unset key or an error.
const char *VESKShareFieldGet(const TAVOSHARE *pShare, const char *szKey) {
  if (!pShare || !szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  PLATFORM_GUARD_BEGIN
  std::string k = tavo::share::NormalizeKey(szKey);
  // The const_cast only satisfies MemberSlot's signature; the slot is read and not written.
  if (char **slot = MemberSlot(const_cast<TAVOSHARE *>(pShare), k)) return *slot;
  if (k == "available")
    return (pShare->status & (TAVO_SHARE_STATUS_FORBIDDEN | TAVO_SHARE_STATUS_LOCKED)) ? "no" : "yes";
  if (!pShare->pFields) return nullptr;
  const std::string *v = FieldsOf(pShare)->Get(k);
  return v ? v->c_str() : nullptr;
  PLATFORM_GUARD_END(nullptr)
}

// Accepts any spelling NormalizeKey knows and sends the value to a member or to the map. A null
// value clears the member or removes the field, and removing an absent field still succeeds.
int VESKShareFieldSet(PTAVOSHARE pShare, const char *szKey, const char *szValue) {
  if (!pShare || !szKey || !*szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string k = tavo::share::NormalizeKey(szKey);
  if (char **slot = MemberSlot(pShare, k)) return SetMember(slot, szValue, k != "path" && k != "comment") ? 0 : -1;
  /* Status and key length are members; "available" follows the status. */
  if (IsReservedKey(k)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!pShare->pFields) pShare->pFields = new Fields;
  if (szValue) FieldsOf(pShare)->Set(k, szValue);
  else FieldsOf(pShare)->Remove(k);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKShareIsEncryptionGet(const TAVOSHARE *p, int *v) { return GetStatusBit(p, TAVO_SHARE_STATUS_ENCRYPTION, v); }
int VESKShareIsEncryptionSet(PTAVOSHARE p, int v) { return SetStatusBit(p, TAVO_SHARE_STATUS_ENCRYPTION, v); }
int VESKShareIsEncryptedGet(const TAVOSHARE *p, int *v) { return GetStatusBit(p, TAVO_SHARE_STATUS_LOCKED, v); }
// This bit and the forbidden bit also decide "available", so setting either makes RecordToKeys
// write "no" until both are clear.
int VESKShareIsEncryptedSet(PTAVOSHARE p, int v) { return SetStatusBit(p, TAVO_SHARE_STATUS_LOCKED, v); }
int VESKShareIsForbiddenGet(const TAVOSHARE *p, int *v) { return GetStatusBit(p, TAVO_SHARE_STATUS_FORBIDDEN, v); }
int VESKShareIsForbiddenSet(PTAVOSHARE p, int v) { return SetStatusBit(p, TAVO_SHARE_STATUS_FORBIDDEN, v); }
int VESKShareIsColdStorageSet(PTAVOSHARE p, int v) { return SetStatusBit(p, TAVO_SHARE_STATUS_COLD_STORAGE, v); }

int VESKShareIsAutoDecryptGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_AUTO_DECRYPT, false, v); }
int VESKShareIsAutoDecryptSet(PTAVOSHARE p, int v) { return SetBoolField(p, TAVO_SHARE_KEY_AUTO_DECRYPT, v); }
int VESKShareIsReadOnlyGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_READ_ONLY, false, v); }
int VESKShareIsReadOnlySet(PTAVOSHARE p, int v) { return SetBoolField(p, TAVO_SHARE_KEY_READ_ONLY, v); }
int VESKShareIsWinShareGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_WIN_SHARE, false, v); }
int VESKShareIsWinShareSet(PTAVOSHARE p, int v) { return SetBoolField(p, TAVO_SHARE_KEY_WIN_SHARE, v); }
int VESKShareIsSkipSmbPermGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_SKIP_SMB_PERM, false, v); }
int VESKShareIsSkipSmbPermSet(PTAVOSHARE p, int v) { return SetBoolField(p, TAVO_SHARE_KEY_SKIP_SMB_PERM, v); }
int VESKShareBrowseableSet(PTAVOSHARE p, int v) { return SetBoolField(p, TAVO_SHARE_KEY_BROWSEABLE, v); }
int VESKShareIsClusterGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_CLUSTER, false, v); }
int VESKShareIsMissingGet(const TAVOSHARE *p, int *v) { return GetBoolField(p, TAVO_SHARE_KEY_MISSING, false, v); }

int VESKShareACLStatusGet(const TAVOSHARE *p, int *pValue) {
  if (!CheckShare(p, pValue)) return -1;
  const std::string *v = p->pFields ? FieldsOf(p)->Get(TAVO_SHARE_KEY_ACL_STATUS) : nullptr;
  *pValue = v ? atoi(v->c_str()) : 0;
  return 0;
}

int VESKShareACLStatusSet(PTAVOSHARE p, int value) {
  if (!CheckShare(p, p)) return -1;
  PLATFORM_GUARD_BEGIN
  if (!p->pFields) p->pFields = new Fields;
  FieldsOf(p)->Set(TAVO_SHARE_KEY_ACL_STATUS, std::to_string(value));
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Answers 0 for a null share as well, so callers cannot tell an error from a plain no.
int VESKShareIsCirrelShare(const TAVOSHARE *pShare) {
  int v = 0;
  if (GetBoolField(pShare, TAVO_SHARE_KEY_CIRREL, false, &v) != 0) return 0;
  return v;
}

// Two null pointers are equal, and one null is unequal to any record. Names are compared on their
// own because RecordToKeys leaves them out.
int VESKShareIsEqual(const TAVOSHARE *pA, const TAVOSHARE *pB) {
  if (pA == pB) return 1;
  if (!pA || !pB) return 0;
  PLATFORM_GUARD_BEGIN
  if (strcmp(pA->name ? pA->name : "", pB->name ? pB->name : "") != 0) return 0;
  /* Compared as the database would store them, so NULL and empty lists or an absent and a
   * default "browseable" are the same record. */
  auto a = tavo::share::RecordToKeys(*pA);
  auto b = tavo::share::RecordToKeys(*pB);
  // RecordToKeys omits a NULL comment or path but writes an empty one, so the missing key is added
  // as empty to make the two compare equal.
  auto fill = [](tavo::share::KeyList &k, const TAVOSHARE *p) {
    if (!p->comment) k.emplace_back("comment", "");
    if (!p->path) k.emplace_back("path", "");
  };
  fill(a, pA);
  fill(b, pB);
  // Map entries come out in the order they were added, so both lists are sorted to make records
  // filled in a different order equal.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b ? 1 : 0;
  PLATFORM_GUARD_END(0)
}

}  // extern "C"
