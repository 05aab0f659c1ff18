/* The SHA-512-crypt hash that protects a key store's passphrase. */
#include <crypt.h>
#include <fcntl.h>
#include <sodium.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

namespace tavo::km {

namespace {

// A new hash gets a fresh random salt, and a check hashes the candidate again under the settings
// held in the stored string, then compares the two. Both directions run through Crypt, which
// reports failure as an empty string, so an empty result must be treated as an error and not
// stored.
constexpr const char *kRandomSource = "/dev/urandom";
constexpr const char *kCryptAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

/* crypt(3) through crypt_r with a work area that is wiped afterwards (it holds the passphrase). */
std::string Crypt(const std::string &passphrase, const char *szSetting) {
  auto data = std::make_unique<struct crypt_data>();
  memset(data.get(), 0, sizeof *data);
  const char *out = crypt_r(passphrase.c_str(), szSetting, data.get());
  // crypt_r can signal failure by null or by a string starting with '*'. The result is copied here
  // because out may point into the work area wiped next.
  std::string result = (out && out[0] != '*') ? out : "";
  sodium_memzero(data.get(), sizeof *data);
  return result;
}

bool ReadRandom(int fd, unsigned char *pBuf, size_t cb) {
  size_t done = 0;
  while (done < cb) {
    // read may deliver fewer bytes than asked, so the loop continues from done; end of file or an
    // error fails the whole request.
    ssize_t n = read(fd, pBuf + done, cb - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string hash_passphrase(const std::string &passphrase) {
  int fd = open(kRandomSource, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TAVO_LOG(LOG_ERR, "failed to open %s, %m", kRandomSource);
    return "";
  }
  unsigned char bytes[16];
  bool ok = ReadRandom(fd, bytes, 1);
  unsigned int n = 1;
  if (ok) {
    // The first byte picks a salt length from 8 to 16, the size of the buffer: 200 % 9 is 2,
    // giving 10. The second read then overwrites that byte.
    n = 8 + bytes[0] % 9;
    ok = ReadRandom(fd, bytes, n);
  }
  if (!ok) TAVO_LOG(LOG_ERR, "failed to read %u bytes from %s, %m", n, kRandomSource);
  close(fd);
  if (!ok) return "";
  std::string salt = "$6$";
  // The alphabet has exactly 64 characters, so the mask stays in range and favours none: 200 & 63
  // is 8, which picks 'i'.
  for (unsigned int i = 0; i < n; ++i) salt += kCryptAlphabet[bytes[i] & 63];
  salt += "$";
  return Crypt(passphrase, salt.c_str());
}

bool is_passphrase_hash(const std::string &text) {
  // Tests only the shape, a "$6$" prefix and a later '$' closing the salt.
  return text.size() >= 4 && text.compare(0, 3, "$6$") == 0 && text.find('$', 3) != std::string::npos;
}

bool passphrase_matches(const std::string &passphrase, const std::string &hash) {
  std::string computed = Crypt(passphrase, hash.c_str());
  // The empty test keeps a failed Crypt from matching an empty hash. Sizes must agree first
  // because sodium_memcmp reads the same length from both sides, in constant time.
  return !computed.empty() && computed.size() == hash.size() &&
         sodium_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

}  // namespace tavo::km
