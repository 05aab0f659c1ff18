// Machine identity and machine key: creation, one pair across processes, public-key import,
// passphrase hashes, the map of encrypted shares.
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include <tavo/base64.h>
#include <tavo/kvfile.h>

#include "keymanager/keymanager_internal.h"
#include "km_fixture.h"

using namespace kmtest;

namespace {

// Checks the machine's UUID and key pair, which are created on first request and kept in a private
// file under the sandbox. The first call in a test makes the value and later calls must return the
// same one, so the order of the calls is part of what is tested. Public halves are compared as raw
// bytes or Base64, and a pair is proved by deriving one half from the other. The last two tests
// turn to passphrase hashes and to the map from share UUIDs to names.
class Machine : public KeyManager {};

// The keys passed in are 32 bytes and give 44 characters plus the terminator, well within the
// buffer.
std::string Base64(const unsigned char *p, size_t n) {
  char out[128];
  EXPECT_GT(VESKCBase64SzEncodeFull(p, n, out, sizeof out), 0);
  return out;
}

bool IsPair(const MachineKey &key) {
  unsigned char derived[32];
  // Computes the public half from the secret one by multiplying the curve's base point. Halves
  // left from two different pairs would not match, so the key must have been loaded with its
  // secret half.
  crypto_scalarmult_base(derived, key.secret_key);
  return memcmp(derived, key.public_key, 32) == 0;
}

TEST_F(Machine, UuidIsCreatedOnceInAPrivateFile) {
  std::string uuid = TAVOShareMachineUuidGet();
  // regex_match has to cover the whole string, so a trailing newline or upper-case digits would
  // fail.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << uuid;
  EXPECT_EQ(TAVOShareMachineUuidGet(), uuid);
  EXPECT_EQ(Mode(InfoCfg()), 0600);
  EXPECT_EQ(Mode(Path("/usr/tavo/etc/keymanager")), 0700);
}

TEST_F(Machine, KeyWithAndWithoutSecretHalf) {
  MachineKeyPtr full(TAVOShareMachineKeyGet(true));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->has_secret_key, 1);
  EXPECT_TRUE(IsPair(*full));
  EXPECT_EQ(Mode(InfoCfg()), 0600);

  MachineKeyPtr pub(TAVOShareMachineKeyGet(false));
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->has_secret_key, 0);
  EXPECT_EQ(memcmp(pub->public_key, full->public_key, 32), 0);
  unsigned char zero[32] = {};
  // Clearing the flag is not enough: the secret bytes must be zero as well, so code that ignores
  // the flag finds nothing there.
  EXPECT_EQ(memcmp(pub->secret_key, zero, 32), 0);
  EXPECT_EQ(TAVOShareBase64PublicMachineKeyGet(), Base64(full->public_key, 32));
}

TEST_F(Machine, AHalfAloneIsReplacedByANewPair) {
  MachineKeyPtr first(TAVOShareMachineKeyGet(true));
  ASSERT_TRUE(first);
  for (const char *drop : {"secret_key", "public_key"}) {
    SCOPED_TRACE(drop);
    // Read again in each round, because the round before has already replaced the pair.
    MachineKeyPtr before(TAVOShareMachineKeyGet(true));
    ASSERT_EQ(VESKCFileRemoveKey(InfoCfg().c_str(), drop), 0);
    MachineKeyPtr after(TAVOShareMachineKeyGet(true));
    ASSERT_TRUE(after);
    // A secret half cannot be worked out from a public one. When just the public half is missing
    // it could be derived, yet a new pair is expected there too.
    EXPECT_NE(memcmp(after->public_key, before->public_key, 32), 0);
    EXPECT_TRUE(IsPair(*after));
    MachineKeyPtr again(TAVOShareMachineKeyGet(true));
    // A second read giving the same secret shows that the new pair was stored and not merely
    // returned.
    EXPECT_EQ(memcmp(again->secret_key, after->secret_key, 32), 0);
  }
}

TEST_F(Machine, TenProcessesOnAFreshRootShareOnePair) {
  constexpr int kProcs = 10;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    // Nothing has asked for the key or the UUID yet, so the children compete to create them.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      MachineKey *key = TAVOShareMachineKeyGet(true);
      std::string uuid = TAVOShareMachineUuidGet();
      // A full line is 44 + 1 + 44 + 1 + 36 + 1 = 127 bytes. POSIX keeps pipe writes of up to 512
      // bytes whole, so lines from different children cannot mix as long as each is sent in one
      // write.
      std::string line = key ? Base64(key->public_key, 32) + " " + Base64(key->secret_key, 32) + " " + uuid + "\n"
                             : std::string("fail\n");
      (void)!write(fds[1], line.data(), line.size());
      // _exit skips the exit handlers and destructors copied from the parent, so a child neither
      // cleans up the shared sandbox nor reports test results.
      _exit(key ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // The parent must close its own write end, or the read loop below would never see the end of the
  // pipe.
  close(fds[1]);
  std::string all;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Ten equal lines collapse into one entry, while a child with a different pair or UUID would add
  // a second.
  std::set<std::string> seen;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) seen.insert(line);
  ASSERT_EQ(seen.size(), 1u) << all;
  MachineKeyPtr stored(TAVOShareMachineKeyGet(true));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(IsPair(*stored));
  // Agreement among the children is not enough: the pair they share must also be the one that
  // later calls return.
  EXPECT_EQ(*seen.begin(), Base64(stored->public_key, 32) + " " + Base64(stored->secret_key, 32) + " " +
                               TAVOShareMachineUuidGet());
}

TEST_F(Machine, PublicKeyConvert) {
  MachineKeyPtr own(TAVOShareMachineKeyGet(false));
  MachineKeyPtr converted(TAVOSharePublicMachineKeyConvert(TAVOShareBase64PublicMachineKeyGet()));
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->has_secret_key, 0);
  EXPECT_EQ(memcmp(converted->public_key, own->public_key, 32), 0);

  // Valid Base64 of the wrong length, 16 bytes instead of 32, so decoding works and the size has
  // to be checked.
  unsigned char sixteen[16] = {1};
  for (const std::string &bad : {std::string("not base64 !!"), Base64(sixteen, 16), std::string("")}) {
    SCOPED_TRACE(bad);
    // Without clearing, the message from the first bad value would satisfy the check for the later
    // ones.
    LogClear();
    EXPECT_EQ(TAVOSharePublicMachineKeyConvert(bad), nullptr);
    EXPECT_TRUE(LogHas("failed to decode public key"));
  }
}

TEST_F(Machine, PassphraseHashes) {
  // The "$6$" form of crypt: a salt of 8 to 16 characters, then 86 characters of SHA-512 digest.
  std::regex form(R"(\$6\$[a-zA-Z0-9./]{8,16}\$[a-zA-Z0-9./]{86})");
  std::set<size_t> saltLengths;
  std::string first = tavo::km::hash_passphrase("store passphrase");
  for (int i = 0; i < 40; ++i) {
    std::string hash = tavo::km::hash_passphrase("store passphrase");
    ASSERT_TRUE(std::regex_match(hash, form)) << hash;
    EXPECT_TRUE(tavo::km::is_passphrase_hash(hash));
    EXPECT_TRUE(tavo::km::passphrase_matches("store passphrase", hash));
    EXPECT_FALSE(tavo::km::passphrase_matches("store passphrasE", hash));
    EXPECT_NE(hash, first);
    // The salt starts at index 3, after "$6$". With the next dollar sign at index 13 its length is
    // 13 - 3 = 10.
    saltLengths.insert(hash.find('$', 3) - 3);
  }
  // A fixed salt length would leave one entry after forty hashes.
  EXPECT_GT(saltLengths.size(), 1u);
  // A bare prefix, a cut prefix and plain text, then crypt hashes of other schemes, which must not
  // pass as this one.
  for (const char *notHash : {"$6$", "$6", "plain text", "$1$Qe7Lw2Hd$abcdefghijklmnopqrstuv",
                              "$5$saltsalt$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"}) {
    SCOPED_TRACE(notHash);
    EXPECT_FALSE(tavo::km::is_passphrase_hash(notHash));
  }
}

TEST_F(Machine, UuidMapHoldsEncryptedSharesWithAnIdentity) {
  AddShareByHand("plain");
  AddShareByHand("vault", "/volume1", {{"tavo:status", "0x3"}});
  AddVolume("/volume2");
  AddShareByHand("lost", "/volume2", {{"tavo:status", "0x3"}});
  // No extended-attribute folder can be made on volume2, so "lost" has no readable UUID.
  tavotest::WriteText(Path("/volume2/@eaDir"), "in the way");

  std::map<std::string, std::string> map;
  // A share whose UUID cannot be read is left out, and the build still reports success.
  ASSERT_EQ(TAVOShareEncShareUuidMapBuild(map), 0);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, ShareUuid("vault"));
  EXPECT_EQ(map.begin()->second, "vault");
}

}  // namespace
