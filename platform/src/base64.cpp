/* Standard Base64 (RFC 4648, with padding). */
#include <tavo/base64.h>
#include <tavo/errors.h>

#include <string.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

int VESKCBase64SzEncodeFull(const unsigned char *pIn, size_t cbIn, char *szOut, size_t cbOut) {
  if ((!pIn && cbIn) || !szOut) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  size_t need = (cbIn + 2) / 3 * 4;
  if (cbIn > (static_cast<size_t>(0x7FFFFFFF) / 4) * 3 - 3 || cbOut < need + 1) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    if (cbOut) szOut[0] = '\0';
    return -1;
  }
  size_t o = 0;
  for (size_t i = 0; i < cbIn; i += 3) {
    unsigned v = static_cast<unsigned>(pIn[i]) << 16;
    if (i + 1 < cbIn) v |= static_cast<unsigned>(pIn[i + 1]) << 8;
    if (i + 2 < cbIn) v |= pIn[i + 2];
    szOut[o++] = kAlphabet[(v >> 18) & 63];
    szOut[o++] = kAlphabet[(v >> 12) & 63];
    szOut[o++] = i + 1 < cbIn ? kAlphabet[(v >> 6) & 63] : '=';
    szOut[o++] = i + 2 < cbIn ? kAlphabet[v & 63] : '=';
  }
  szOut[o] = '\0';
  return static_cast<int>(o);
}

/* Line breaks and blanks are skipped (wrapped text decodes); padding may be left out, but once
 * it starts only padding and blanks may follow. */
int VESKCBase64Decode(const char *szIn, unsigned char *pOut, size_t cbOut) {
  if (!szIn || (!pOut && cbOut)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  unsigned acc = 0;
  int bits = 0, quad = 0, pad = 0;
  size_t o = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szIn); *p; ++p) {
    if (IsSpace(*p)) continue;
    if (*p == '=') {
      ++pad;
      ++quad;
      continue;
    }
    int v = Value(*p);
    if (v < 0 || pad) {
      VESKCErrSet(ERR_BAD_FORMAT);
      return -1;
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++quad;
    if (bits >= 8) {
      bits -= 8;
      if (o >= cbOut) {
        VESKCErrSet(ERR_BUFFER_TOO_SMALL);
        return -1;
      }
      pOut[o++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
    }
  }
  /* A lone sixth of a byte, too much padding, or padding that does not close a quad is broken. */
  int data = quad - pad;
  if (data % 4 == 1 || pad > 2 || (pad && quad % 4 != 0) || (pad && (data % 4) + pad != 4)) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  return static_cast<int>(o);
}

}  // extern "C"
