/* UTF-8 helpers. */
#include <tavo/utf8.h>

#include <locale.h>
#include <string.h>
#include <wctype.h>

namespace {

/* Decodes one character at p; its length in bytes, or 0 for an invalid sequence (overlong forms,
 * surrogates, values above U+10FFFF and cut sequences are invalid). */
size_t Decode(const unsigned char *p, unsigned *cp) {
  unsigned c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  unsigned min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, c &= 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

/* Simple case folding through the C.UTF-8 locale's tables, independent of the caller's locale;
 * ASCII only when that locale is missing. */
unsigned Fold(unsigned cp) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (!loc) return cp;
  return static_cast<unsigned>(towlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

extern "C" {

int VESKCUnicodeUTF8StrCountChar(const char *sz) {
  if (!sz) return -1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(sz);
  int count = 0;
  while (*p) {
    unsigned cp;
    size_t n = Decode(p, &cp);
    if (n == 0) return -1;
    p += n;
    ++count;
  }
  return count;
}

int VESKCUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  while (*p && *q) {
    unsigned cp1, cp2;
    size_t n1 = Decode(p, &cp1), n2 = Decode(q, &cp2);
    /* Bytes that are not UTF-8 compare as themselves. */
    if (n1 == 0) cp1 = *p, n1 = 1;
    else cp1 = Fold(cp1);
    if (n2 == 0) cp2 = *q, n2 = 1;
    else cp2 = Fold(cp2);
    if (cp1 != cp2) return cp1 < cp2 ? -1 : 1;
    p += n1;
    q += n2;
  }
  if (*p) return 1;
  if (*q) return -1;
  return 0;
}

size_t VESKCUnicodeUTF8PrefixBytes(const char *sz, size_t maxChars) {
  if (!sz) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(sz);
  size_t bytes = 0;
  for (size_t chars = 0; chars < maxChars && p[bytes]; ++chars) {
    unsigned cp;
    size_t n = Decode(p + bytes, &cp);
    bytes += n ? n : 1; /* a byte that is not UTF-8 counts as one character */
  }
  return bytes;
}

}  // extern "C"
