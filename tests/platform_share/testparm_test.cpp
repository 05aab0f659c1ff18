/* Samba's own parser reads the sandbox's configuration and serves exactly the library's shares. */
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>

#include "sandbox.h"

namespace {

using tavotest::Sandbox;

/* Section name -> (key -> value) from testparm's dump. */
std::map<std::string, std::map<std::string, std::string>> ParseDump(const std::string &text) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    // Indentation is stripped, so keys match whether or not the dump indents them. Blank lines are
    // skipped, which also keeps line[0] below valid.
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    line = line.substr(b);
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      // The bare lookup creates the section even when no key follows, so counting sections stays
      // exact.
      out[section];
      continue;
    }
    // The split is at the first " = ", so a value may contain another one: "path = /a = b" gives
    // eq 4 and the value "/a = b". Lines ahead of the first section are dropped.
    size_t eq = line.find(" = ");
    if (eq != std::string::npos && !section.empty()) out[section][line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

class TestparmTest : public Sandbox {};

TEST_F(TestparmTest, SambaSeesEveryShareWithItsSettings) {
  if (tavotest::Sh("command -v testparm >/dev/null") != 0) GTEST_SKIP() << "testparm (samba-common-bin) is not installed";
  struct Want {
    const char *name;
    unsigned int status;
    bool readOnly;
  } shares[] = {
      {"open", 0, false},
      {"Closed One", TAVO_SHARE_STATUS_FORBIDDEN, false},
      {"locked", TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED, false},
      {"readonly", 0, true},
      {"Ünïcode", 0, false},
  };
  {
    // The block ends the handle's life before the hand-written share is added and testparm runs.
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    ASSERT_TRUE(db);
    for (const auto &w : shares) {
      tavo::SharePtr s(TAVOShareAlloc(nullptr));
      VESKShareNameSet(s.get(), w.name);
      VESKSharePathSet(s.get(), (Volume1() + "/" + w.name).c_str());
      VESKShareCommentSet(s.get(), ("comment of " + std::string(w.name)).c_str());
      s->status = w.status;
      VESKShareIsReadOnlySet(s.get(), w.readOnly);
      VESKShareIsWinShareSet(s.get(), 1);
      ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, s.get()), 0) << w.name;
    }
    ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  }
  AddShareByHand("byhand");

  std::string out;
  // -s keeps testparm from waiting for Enter, and its messages on stderr are dropped so that only
  // the dump gets parsed.
  ASSERT_EQ(tavotest::Sh("(testparm -s '" + Path("/etc/samba/smb.conf") + "' 2>/dev/null)", &out), 0) << out;
  auto dump = ParseDump(out);
  ASSERT_TRUE(dump.count("global")) << out;
  // With five shares in the table this expects 1 + 5 + 1 = 7 sections, so a stray extra one fails
  // the test too.
  EXPECT_EQ(dump.size(), 1 + std::size(shares) + 1) << out;  // global, ours, the hand-written one
  for (const auto &w : shares) {
    ASSERT_TRUE(dump.count(w.name)) << w.name << "\n" << out;
    // Reading a missing key through [] inserts an empty string, which fails the comparison. Checks
    // for absence therefore use count(), before anything inserts that key.
    auto &keys = dump[w.name];
    EXPECT_EQ(keys["path"], Volume1() + "/" + w.name);
    EXPECT_EQ(keys["comment"], "comment of " + std::string(w.name));
    // Either bit closes a share: "locked" also carries the encryption bit, but it is the locked
    // bit that matches here.
    bool closed = w.status & (TAVO_SHARE_STATUS_FORBIDDEN | TAVO_SHARE_STATUS_LOCKED);
    if (closed) EXPECT_EQ(keys["available"], "No") << w.name;
    else EXPECT_EQ(keys.count("available"), 0u) << w.name;  // Samba prints only what differs from its default
    // Samba's default is read only; testparm shows the share's value only when it is writable.
    if (w.readOnly) EXPECT_EQ(keys.count("read only"), 0u) << w.name;
    else EXPECT_EQ(keys["read only"], "No") << w.name;
  }
  EXPECT_EQ(dump["byhand"]["path"], Volume1() + "/byhand");
}

}  // namespace
