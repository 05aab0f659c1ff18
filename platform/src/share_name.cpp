/* Share names: the validity rule (the one rule validation, creation, restore and the database
 * writer all apply), the case-insensitive comparison key, the lower folder of an
 * encrypted share and the initial status of a new share. */
#include <tavo/share.h>

#include <tavo/errors.h>
#include <tavo/numbers.h>

#include <string.h>
#include <strings.h>

#include <string>

#include "core_internal.h"
#include "share_internal.h"

namespace {

/* Decodes one UTF-8 character at s[i]; 0 bytes for invalid input (overlong forms, surrogates
 * and code points above U+10FFFF are invalid too). */
size_t DecodeUtf8(const unsigned char *s, size_t len, size_t i, unsigned int *cp) {
  unsigned char c = s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  unsigned int v, min;
  if ((c & 0xE0) == 0xC0) { n = 2; v = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; v = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; v = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > len) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void EncodeUtf8(unsigned int cp, std::string &out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

unsigned int FoldChar(unsigned int c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x137 && !(c & 1)) return c + 1;
  if (c >= 0x139 && c <= 0x148 && (c & 1)) return c + 1;
  if (c >= 0x14A && c <= 0x177 && !(c & 1)) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1)) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

const char *const kIndexedNames[] = {"photo", "video", "music"};

}  // namespace

namespace tavo::share {

bool IsReservedName(const std::string &name) {
  if (name.empty() || name[0] == '@' || name[0] == '#' || name[0] == '.' || name == "lost+found") return true;
  // Samba gives these sections a meaning of their own; "homes" is one too, but that one is the
  // system's user-home share and is made on purpose.
  const std::string folded = FoldName(name);
  for (const char *special : {"global", "printers", "print$", "ipc$"})
    if (folded == special) return true;
  return false;
}

std::string FoldName(const std::string &name) {
  std::string out;
  out.reserve(name.size());
  const auto *s = reinterpret_cast<const unsigned char *>(name.data());
  for (size_t i = 0; i < name.size();) {
    unsigned int cp;
    size_t n = DecodeUtf8(s, name.size(), i, &cp);
    if (n == 0) {  /* not UTF-8: keep the byte, so distinct names stay distinct */
      out += static_cast<char>(s[i]);
      ++i;
      continue;
    }
    /* Samba reads a run of blanks in a section name as one space, so "My  Share" and
     * "My Share" are one share to it. */
    if (cp == ' ' || cp == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      EncodeUtf8(FoldChar(cp), out);
    }
    i += n;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

/* The bytes FoldName makes of an ASCII name, one at a time, -1 at the end: the share database
 * compares every section name of a large file, so this path allocates nothing. */
class AsciiFold {
 public:
  explicit AsciiFold(std::string_view s) : s_(s) { SkipBlanks(); }
  int Next() {
    if (i_ >= s_.size()) return -1;
    char c = s_[i_];
    if (c == ' ' || c == '\t') {
      SkipBlanks();
      return i_ < s_.size() ? ' ' : -1;
    }
    ++i_;
    return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<unsigned char>(c);
  }
 private:
  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

/* No character outside ASCII folds into ASCII, so an ASCII name only ever equals another one. */
bool SameFoldedName(std::string_view a, std::string_view b) {
  bool asciiA = IsAscii(a), asciiB = IsAscii(b);
  if (asciiA != asciiB) return false;
  if (!asciiA) return FoldName(std::string(a)) == FoldName(std::string(b));
  AsciiFold x(a), y(b);
  for (;;) {
    int c = x.Next();
    if (c != y.Next()) return false;
    if (c < 0) return true;
  }
}

FoldedName::FoldedName(std::string_view name) : ascii_(IsAscii(name)) {
  if (!ascii_) {
    folded_ = FoldName(std::string(name));
    return;
  }
  AsciiFold f(name);
  for (int c; (c = f.Next()) >= 0;) folded_ += static_cast<char>(c);
}

bool FoldedName::Matches(std::string_view other) const {
  if (!ascii_) return !IsAscii(other) && FoldName(std::string(other)) == folded_;
  /* Folding never makes a name longer, and a name not ending in a blank ends in its last
   * character folded: most names of a long list differ from folded_ in one of these. */
  if (other.size() < folded_.size()) return false;
  if (!other.empty() && !folded_.empty()) {
    char last = other.back();
    if (last != ' ' && last != '\t' && (last >= 'A' && last <= 'Z' ? last + 32 : last) != folded_.back()) return false;
  }
  /* A byte outside ASCII in other stays as it is and differs from every byte of folded_. */
  AsciiFold f(other);
  for (char c : folded_)
    if (f.Next() != static_cast<unsigned char>(c)) return false;
  return f.Next() < 0;
}

uint64_t FoldedNameHash(std::string_view name) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ULL; };
  if (IsAscii(name)) {
    AsciiFold f(name);
    for (int c; (c = f.Next()) >= 0;) mix(static_cast<unsigned char>(c));
  } else {
    for (char c : FoldName(std::string(name))) mix(static_cast<unsigned char>(c));
  }
  /* FNV-1a leaves the high bits, which pick an index slot, poorly mixed for names that differ
   * in their last characters only ("s00001", "s00002"...): a final avalanche spreads them. */
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace tavo::share

extern "C" {

int VESKShareIsShareName(const char *szName) {
  if (!szName || !*szName) return 0;
  size_t len = strlen(szName);
  if (len > TAVO_SHARE_NAME_MAX) return 0;
  if (szName[0] == ' ' || szName[len - 1] == ' ' || tavo::share::IsReservedName(szName)) return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(szName);
  size_t chars = 0;
  for (size_t i = 0; i < len;) {
    unsigned int cp;
    size_t n = DecodeUtf8(s, len, i, &cp);
    if (n == 0) return 0;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return 0;
    // "%" is refused too: Samba expands %-macros in a share's path, and the path ends in the
    // name, so "x%U" would send every user to a folder of their own.
    if (cp < 0x80 && strchr("/\\[]=\":*?<>|%", static_cast<int>(cp))) return 0;
    i += n;
    if (++chars > 32) return 0;
  }
  return 1;
}

int VESKShareEncryptPathGet(const char *szSharePath, char *szBuf, size_t cbBuf) {
  if (!szSharePath || !*szSharePath || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string dir, base;
  if (!tavo::share::SplitLastName(szSharePath, dir, base)) return -1;
  return tavo::core::CopyOut(dir + "/@" + base + "@", szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

unsigned int ShareDefaultStatusGet(const char *szName) {
  if (!szName) return 0;
  /* The media folders are indexed from the start. */
  for (const char *n : kIndexedNames)
    if (!strcasecmp(szName, n)) return TAVO_SHARE_STATUS_INDEXED;
  return 0;
}

}  // extern "C"
