// Share attribute store: identity files, damaged files, system files, atomic writes.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <json-c/json.h>

#include <tavo/ea.h>
#include <tavo/errors.h>
#include <tavoshare.h>

#include "sandbox.h"
#include "tree_walk.h"

namespace {

// Drops one reference, so a JsonPtr must be given an object whose reference it owns, such as a
// parsed value or a result of ShareAttrGet. A null result is fine: unique_ptr does not call its
// deleter for it.
struct JsonDeleter { void operator()(json_object *p) const { json_object_put(p); } };
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

class AttrStore : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
  }

  // Makes the share and loads its record. No UUID is asked for here, so tests can put files in
  // place before the first use.
  tavo::SharePtr Share(const std::string &name) {
    AddShareByHand(name);
    TAVOSHARE *raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0);
    return tavo::SharePtr(raw);
  }
  // The identity file is found by the share's name and lies on its volume, under "@eaDir" next to
  // the share folder.
  std::string IdentityFile(const std::string &name) const { return Path("/volume1/@eaDir/" + name + "/TAVO@.attr"); }
  // The system file is named after the UUID and not after the share, so a test must have the UUID
  // before it can find or plant this file.
  std::string SystemFile(const std::string &uuid) const { return Path("/usr/tavo/etc/tavoshare.attr/" + uuid); }

  /* Files beside `path` named "<base>.bad.<seconds>". */
  std::vector<std::string> KeptAside(const std::string &path) const {
    std::string dir = path.substr(0, path.rfind('/')), base = path.substr(path.rfind('/') + 1);
    std::vector<std::string> out;
    // The dots and the "@" of the base name are escaped so that they match as plain characters:
    // "TAVO@.attr" turns into "TAVO\@\.attr". A second number after the seconds is accepted too,
    // as in ".bad.1700000000.1".
    std::regex pattern(std::regex_replace(base, std::regex(R"([.@])"), R"(\$&)") + R"(\.bad\.\d+(\.\d+)?)");
    // A folder that cannot be opened counts as holding no kept files. The names come in directory
    // order, so callers check the count before they use the first.
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (std::regex_match(e->d_name, pattern)) out.push_back(dir + "/" + e->d_name);
      closedir(d);
    }
    return out;
  }
};

// The whole string must match: groups of 8, 4, 4, 4 and 12 lower-case hex digits, 36 characters
// with the dashes. Capitals do not pass.
bool LooksLikeUuid(const std::string &s) {
  return std::regex_match(s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
}

TEST_F(AttrStore, UuidIsCreatedOnceAndStaysTheSame) {
  auto share = Share("music");
  char first[SHARE_UUID_LENGTH + 1] = "", second[SHARE_UUID_LENGTH + 1] = "";
  // The first call finds no identity file and makes one; the second must read that file and not
  // make another.
  ASSERT_EQ(TAVOShareUuidGet(share.get(), first, sizeof first), 0);
  EXPECT_TRUE(LooksLikeUuid(first)) << first;
  EXPECT_TRUE(LogHas("create new config " + IdentityFile("music")));
  ASSERT_EQ(TAVOShareUuidGet(share.get(), second, sizeof second), 0);
  EXPECT_STREQ(first, second);
  // Compared as exact text: one member, without blanks or a final newline.
  EXPECT_EQ(tavotest::ReadText(IdentityFile("music")), std::string("{\"uuid\":\"") + first + "\"}");
  struct stat st;
  ASSERT_EQ(stat(IdentityFile("music").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The buffer must hold the text and its terminator.
  char small[SHARE_UUID_LENGTH];
  EXPECT_EQ(TAVOShareUuidGet(share.get(), small, sizeof small), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogHas("Invaild Argument (SHARE_UUID_LENGTH < cbUuid)=[0]"));
}

// A share whose folder is gone has no identity to give, and nothing is made in its place.
TEST_F(AttrStore, ShareWithoutItsFolderGetsNoUuid) {
  // The record is loaded while the folder still exists, so the call below fails because of the
  // missing folder and not because the share is unknown.
  auto share = Share("gone");
  ASSERT_EQ(tavotest::Sh("rmdir '" + Path("/volume1/gone") + "'"), 0);
  char uuid[SHARE_UUID_LENGTH + 1];
  EXPECT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND);
  EXPECT_NE(tavotest::Sh("test -e '" + Path("/volume1/@eaDir/gone") + "'"), 0);
  EXPECT_EQ(TAVOShareAttrReadOnlyCanReg("gone", nullptr, nullptr), 1) << "nothing can hold it";
}

// Processes asking for a new share's UUID at the same moment are all given the one that stays.
TEST_F(AttrStore, ConcurrentFirstUseHandsOutOneUuid) {
  // The share is loaded before the forks and no identity file exists yet, so the children all
  // start from the same state and compete to create it.
  auto share = Share("music");
  constexpr int kProcs = 6;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each child passes its UUID back through a file of its own and leaves with _exit, so that the
    // fixture's clean-up does not run in the child and remove the sandbox under the others.
    if (pid == 0) {
      char uuid[SHARE_UUID_LENGTH + 1];
      if (TAVOShareUuidGet(share.get(), uuid, sizeof uuid) != 0) _exit(1);
      tavotest::WriteText(root + "/got-" + std::to_string(i), uuid);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Read after the children have ended, so this is the UUID that stayed. A child that was given
  // one which another then replaced would differ from it.
  char stored[SHARE_UUID_LENGTH + 1];
  ASSERT_EQ(TAVOShareUuidGet(share.get(), stored, sizeof stored), 0);
  for (int i = 0; i < kProcs; ++i) EXPECT_EQ(tavotest::ReadText(root + "/got-" + std::to_string(i)), stored) << i;
}

TEST_F(AttrStore, DamagedIdentityFileIsKeptAsideAndReplaced) {
  struct Case {
    const char *what;
    const char *content;  // NULL: a link to a file that is gone
  };
  // The last row is valid JSON with a text value, but its form is wrong. The UUID becomes a file
  // name in the system attribute folder, so a value with slashes and dots would lead to a path
  // elsewhere.
  const Case cases[] = {
      {"link to nothing", nullptr},
      {"not JSON", "{\"uuid\": \"broken"},
      {"empty file", ""},
      {"no uuid", "{\"other\":1}"},
      {"numeric uuid", "{\"uuid\":5}"},
      {"not an object", "[\"0b0c1e4e-1111-2222-3333-444455556666\"]"},
      {"uuid that is a path", "{\"uuid\":\"../../../../etc/x/../../tmp/aaaa-bbbb-cccc\"}"},
  };
  int i = 0;
  for (const auto &c : cases) {
    // Each row gets a share of its own, s0, s1 and so on, so the single kept file expected below
    // can come from that row alone.
    std::string name = "s" + std::to_string(i++);
    auto share = Share(name);
    ASSERT_EQ(tavotest::Sh("mkdir -p '" + Path("/volume1/@eaDir/" + name) + "'"), 0);
    if (c.content) {
      tavotest::WriteText(IdentityFile(name), c.content);
    } else {
      // Opening such a link reports a missing file although something stands at the name, so it
      // has to be moved away like any other damaged file before a new one is made.
      ASSERT_EQ(symlink("/nothing-here/TAVO@.attr", IdentityFile(name).c_str()), 0);
    }
    char uuid[SHARE_UUID_LENGTH + 1] = "";
    // The repair does not show in the result: the call succeeds and gives a fresh UUID. What
    // happened is told by the kept file and the log line.
    ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0) << c.what;
    EXPECT_TRUE(LooksLikeUuid(uuid)) << c.what;
    auto aside = KeptAside(IdentityFile(name));
    ASSERT_EQ(aside.size(), 1u) << c.what;
    if (c.content) {
      EXPECT_EQ(tavotest::ReadText(aside[0]), c.content) << c.what << ": the damaged file is kept whole";
    } else {
      char target[64] = "";
      // readlink fails on anything but a link, so a positive length shows that the link itself was
      // moved. One byte is held back because readlink adds no terminator.
      EXPECT_GT(readlink(aside[0].c_str(), target, sizeof target - 1), 0) << c.what << ": the link is kept";
    }
    EXPECT_TRUE(LogHas("bad config " + IdentityFile(name) + " is renamed to " + aside[0])) << c.what;
  }
}

TEST_F(AttrStore, HealthCheckCodes) {
  // A code of 0 stands for a check that returns 0; with any other the check must return -1 and set
  // that error.
  struct Case {
    const char *what;
    int location;
    const char *content;  // NULL: no file
    int code;             // 0: healthy
  };
  // The location decides what counts as healthy. A missing identity file is an error but a missing
  // system file is not, since a share may have no system attributes. The identity file must also
  // hold a uuid of type string, while the members of a system file are not looked at: "readonly"
  // as the number 3 passes.
  const Case cases[] = {
      {"identity file missing", SHARE_ATTR_LOC_SHARE, nullptr, ERR_FILE_NOT_FOUND},
      {"identity file not JSON", SHARE_ATTR_LOC_SHARE, "{", ERR_BAD_FORMAT},
      {"identity file without uuid", SHARE_ATTR_LOC_SHARE, "{}", ERR_NOT_FOUND},
      {"numeric uuid", SHARE_ATTR_LOC_SHARE, "{\"uuid\":1}", ERR_BAD_FORMAT},
      {"good identity file", SHARE_ATTR_LOC_SHARE, "{\"uuid\":\"0b0c1e4e-1111-2222-3333-444455556666\"}", 0},
      {"system file missing", SHARE_ATTR_LOC_SYSTEM, nullptr, 0},
      {"system file not JSON", SHARE_ATTR_LOC_SYSTEM, "x", ERR_BAD_FORMAT},
      {"system file of any members", SHARE_ATTR_LOC_SYSTEM, "{\"readonly\":3}", 0},
      {"unknown location", 3, "{}", ERR_INVALID_ARGUMENT},
  };
  const std::string file = root + "/checked";
  for (const auto &c : cases) {
    // Clears what the previous row wrote, so the rows without content really meet a missing file.
    unlink(file.c_str());
    if (c.content) tavotest::WriteText(file, c.content);
    EXPECT_EQ(ShareAttrConfigHealthCheck(file.c_str(), c.location), c.code ? -1 : 0) << c.what;
    // The error value is compared for failing rows only; a call that succeeds is not expected to
    // set it.
    if (c.code) {
      EXPECT_EQ(VESKCErrGet(), c.code) << c.what;
    }
    if (c.content) {
      EXPECT_EQ(tavotest::ReadText(file), c.content) << c.what << ": the check changes nothing";
    }
  }
  EXPECT_TRUE(LogHas("unknown share attr location 3"));
}

TEST_F(AttrStore, DamagedSystemFileIsKeptAsideAndStartedAfresh) {
  auto share = Share("music");
  char uuid[SHARE_UUID_LENGTH + 1];
  // Asking for the UUID first creates the identity, without which the damaged system file could
  // not be given its right name.
  ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0);
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + Path("/usr/tavo/etc/tavoshare.attr") + "'"), 0);
  tavotest::WriteText(SystemFile(uuid), "not json at all");

  EXPECT_EQ(ShareAttrGet(share.get(), SHARE_ATTR_READONLY), nullptr);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND) << "moved aside while resolving the path";
  auto aside = KeptAside(SystemFile(uuid));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tavotest::ReadText(aside[0]), "not json at all");

  JsonPtr hold(json_tokener_parse("{\"subscriber\":\"A\",\"report_msg\":\"m\"}"));
  // The setter does not take over the caller's reference: hold still frees the value at the end of
  // the test. The text below shows it stored under the key "readonly" in a new file with nothing
  // of the damaged one.
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, hold.get()), 0);
  EXPECT_EQ(tavotest::ReadText(SystemFile(uuid)), "{\"readonly\":{\"subscriber\":\"A\",\"report_msg\":\"m\"}}");
  JsonPtr back(ShareAttrGet(share.get(), SHARE_ATTR_READONLY));
  ASSERT_NE(back, nullptr);
  // The plain format writes no blanks, so the two texts can be compared exactly.
  EXPECT_STREQ(json_object_to_json_string_ext(back.get(), JSON_C_TO_STRING_PLAIN), "{\"subscriber\":\"A\",\"report_msg\":\"m\"}");
}

TEST_F(AttrStore, SetKeepsOtherMembersAndRemovalLeavesTheFile) {
  auto share = Share("music");
  char uuid[SHARE_UUID_LENGTH + 1];
  ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0);

  // Removing from a missing file writes an empty object.
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, nullptr), 0);
  EXPECT_EQ(tavotest::ReadText(SystemFile(uuid)), "{}");
  EXPECT_EQ(ShareAttrGet(share.get(), SHARE_ATTR_READONLY), nullptr);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);

  // "other" is no attribute known to the store. It must come through both the set and the removal
  // unchanged, so a write has to start from the file's present content.
  tavotest::WriteText(SystemFile(uuid), "{\"other\":[1,2]}");
  JsonPtr value(json_object_new_string("x"));
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, value.get()), 0);
  EXPECT_EQ(tavotest::ReadText(SystemFile(uuid)), "{\"other\":[1,2],\"readonly\":\"x\"}");
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, nullptr), 0);
  EXPECT_EQ(tavotest::ReadText(SystemFile(uuid)), "{\"other\":[1,2]}");

  // No temporary file is left behind by the replacements.
  std::string listing;
  // The -A option lists names with a leading dot as well, so a hidden temporary file would be
  // noticed too.
  ASSERT_EQ(tavotest::Sh("ls -A '" + Path("/usr/tavo/etc/tavoshare.attr") + "'", &listing), 0);
  EXPECT_EQ(listing, std::string(uuid) + "\n");
}

// A write that cannot be finished leaves whatever was at the target and no temporary file.
TEST_F(AttrStore, FailedWriteLeavesNoTrace) {
  const std::string dir = root + "/dump";
  // The target is a folder with something in it, which a file cannot replace by rename. The write
  // therefore gets as far as its last step before it fails, when a temporary file already needs to
  // be cleaned up.
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + dir + "/target/inside'"), 0);
  JsonPtr obj(json_tokener_parse("{\"a\":1}"));
  EXPECT_EQ(ShareAttrConfigDump((dir + "/target").c_str(), obj.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_RENAME_FAILED);
  std::string listing;
  ASSERT_EQ(tavotest::Sh("ls -A '" + dir + "'", &listing), 0);
  EXPECT_EQ(listing, "target\n");

  // Without the parent folder there is no place for the new file, so this fails earlier, with
  // ERR_OPEN_FAILED.
  EXPECT_EQ(ShareAttrConfigDump((dir + "/nofolder/x").c_str(), obj.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_OPEN_FAILED);
  EXPECT_EQ(ShareAttrConfigDump("", obj.get()), -1);
  EXPECT_TRUE(LogHas("Invaild Argument ('\\0' != *szPath)=[0]"));
  EXPECT_EQ(ShareAttrConfigDump((dir + "/y").c_str(), nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != pValueObj)=[0]"));
}

TEST_F(AttrStore, BadArgumentsAndUnknownIds) {
  auto share = Share("music");
  SHARE_ATTR_INFO info;
  ASSERT_EQ(ShareAttrInfoGet(SHARE_ATTR_READONLY, &info), 0);
  EXPECT_STREQ(info.szKey, "readonly");
  EXPECT_EQ(info.location, SHARE_ATTR_LOC_SYSTEM);
  // 2 is not an attribute id: the info look-up and the getter both refuse it with the same error.
  EXPECT_EQ(ShareAttrInfoGet(2, &info), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ShareAttrGet(share.get(), 2), nullptr);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);

  char path[4096];
  EXPECT_EQ(ShareAttrConfigPathGet(share.get(), 3, path, sizeof path), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogHas("unknown share attr location 3"));
  // Ten bytes cannot hold the path. The call reports the size and does not pass on a shortened
  // path, which would name another file.
  EXPECT_EQ(ShareAttrConfigPathGet(share.get(), SHARE_ATTR_LOC_SHARE, path, 10), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ShareAttrConfigPathGet(nullptr, SHARE_ATTR_LOC_SHARE, path, sizeof path), -1);
  // The log shows the failed condition as text, here with NULL written out as its macro value,
  // while the message for a null value object keeps the word NULL. Both are matched literally.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
  EXPECT_EQ(ShareAttrBadConfigRename(Path("/nothing-here").c_str(), nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND);
}

// UUIDs are made in the process: a generator program that fails changes nothing, and every
// call gives a new UUID of the one accepted form.
TEST_F(AttrStore, UuidsNeedNoProgram) {
  std::string runs = InstallStandIn("/usr/bin/uuidgen", "exit 1");
  char a[SHARE_UUID_LENGTH + 1], b[SHARE_UUID_LENGTH + 1];
  ASSERT_EQ(ShareAttrUuidGen(a, sizeof a), 0);
  ASSERT_EQ(ShareAttrUuidGen(b, sizeof b), 0);
  EXPECT_TRUE(LooksLikeUuid(a)) << a;
  EXPECT_TRUE(LooksLikeUuid(b)) << b;
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(StandInRuns(runs).empty());
  // This buffer has room for the text but not for its terminator.
  char small[SHARE_UUID_LENGTH];
  EXPECT_EQ(ShareAttrUuidGen(small, sizeof small), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
}

// Links planted in the extended-attribute folders are never followed: the files outside the
// volume they point to are neither read, written nor moved.
TEST_F(AttrStore, PlantedLinksAreNotFollowed) {
  const std::string outside = Path("/outside");
  const std::string outsideUuid = "0b0c1e4e-1111-2222-3333-444455556666";
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + outside + "/ids'"), 0);
  // The planted file holds a well-formed UUID, so code that followed a link would succeed with it
  // and could not fail by chance for some other reason.
  tavotest::WriteText(outside + "/ids/TAVO@.attr", "{\"uuid\":\"" + outsideUuid + "\"}");
  // The listing is taken before any link exists and compared after each call, so a change outside
  // is pinned to the row that caused it.
  const std::string before = tavotest::TreeListing(outside);
  AddVolume("/volume2");
  const std::string eaDir = Path("/volume1/@eaDir");
  // A link at `at` to `to`; the volume's own "@eaDir" is kept aside while a link stands there.
  auto plant = [&](const std::string &to, const std::string &at) {
    ASSERT_EQ(tavotest::Sh("mkdir -p '" + eaDir + "'"), 0);
    // A link cannot be made where something already stands, so the real folder steps aside first.
    // The loop below puts it back by this same ".kept" name.
    if (at == eaDir) ASSERT_EQ(rename(eaDir.c_str(), (eaDir + ".kept").c_str()), 0);
    ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
  };
  // Its UUID differs from the one outside, so a write that went through a link would leave other
  // content there.
  JsonPtr obj(json_tokener_parse("{\"uuid\":\"9b0c1e4e-1111-2222-3333-444455556666\"}"));

  // The rows differ in where the link stands: at "@eaDir", at the share's folder below it, or at
  // the identity file itself. Several call the inner functions directly, because each of them has
  // to refuse a link by itself and not rely on an earlier check.
  const struct {
    const char *what;
    std::function<void(const std::string &name)> setUp;
    std::function<int(const TAVOSHARE *share, const std::string &name)> call;
  } cases[] = {
      {"identity through a linked share folder",
       [&](const std::string &name) { plant(outside + "/ids", eaDir + "/" + name); },
       [&](const TAVOSHARE *share, const std::string &) {
         char uuid[SHARE_UUID_LENGTH + 1];
         return TAVOShareUuidGet(share, uuid, sizeof uuid);
       }},
      {"identity through a linked @eaDir", [&](const std::string &) { plant(outside, eaDir); },
       [&](const TAVOSHARE *share, const std::string &) {
         char uuid[SHARE_UUID_LENGTH + 1];
         return TAVOShareUuidGet(share, uuid, sizeof uuid);
       }},
      {"write into a linked folder", [&](const std::string &name) { plant(outside + "/ids", eaDir + "/" + name); },
       [&](const TAVOSHARE *, const std::string &name) {
         return ShareAttrConfigDump(IdentityFile(name).c_str(), obj.get());
       }},
      {"move aside in a linked folder", [&](const std::string &name) { plant(outside + "/ids", eaDir + "/" + name); },
       [&](const TAVOSHARE *, const std::string &name) {
         return ShareAttrBadConfigRename(IdentityFile(name).c_str(), nullptr);
       }},
      {"check a linked file",
       [&](const std::string &name) {
         ASSERT_EQ(tavotest::Sh("mkdir -p '" + eaDir + "/" + name + "'"), 0);
         // Here the folders are real and just the last name is a link. The health check reports
         // ERR_SYMLINK for it and moves nothing; moving it aside is left to the call that resolves
         // the identity, as the end of this test shows.
         plant(outside + "/ids/TAVO@.attr", IdentityFile(name));
       },
       [&](const TAVOSHARE *, const std::string &name) {
         return ShareAttrConfigHealthCheck(IdentityFile(name).c_str(), SHARE_ATTR_LOC_SHARE);
       }},
      {"move the attribute folder out of a linked @eaDir", [&](const std::string &) { plant(outside, eaDir); },
       [&](const TAVOSHARE *, const std::string &) {
         // With "@eaDir" linked to the outside folder, its "ids" would pass for the attribute
         // folder of a share named ids, and a rename that followed the link would carry it off to
         // the second volume.
         return TAVOEARename(Path("/volume1/ids").c_str(), Path("/volume2/ids").c_str(), -1, 0);
       }},
  };
  int i = 0;
  for (const auto &c : cases) {
    // Links planted below "@eaDir" are not removed after their row, so each row needs a name of
    // its own.
    std::string name = "l" + std::to_string(i++);
    // The share is made before the link, so its creation does not meet the link and the call under
    // test is the first to do so.
    auto share = Share(name);
    c.setUp(name);
    // Clears the error, so ERR_SYMLINK below cannot be left over from an earlier row.
    VESKCErrSet(ERR_NONE);
    EXPECT_EQ(c.call(share.get(), name), -1) << c.what;
    EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK) << c.what << ": " << VESKCErrName(VESKCErrGet());
    EXPECT_EQ(tavotest::TreeListing(outside), before) << c.what;
    struct stat st;
    // lstat looks at the link itself; stat would describe the folder behind it. The link is
    // removed and the real folder put back, because the following rows plant their links inside
    // it.
    if (lstat(eaDir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ASSERT_EQ(unlink(eaDir.c_str()), 0);
      ASSERT_EQ(rename((eaDir + ".kept").c_str(), eaDir.c_str()), 0);
    }
  }

  // A link at the identity file's name is moved aside as itself, like damage, and the share
  // gets an identity of its own: never the one the link points to.
  auto share = Share("linked");
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + eaDir + "/linked'"), 0);
  plant(outside + "/ids/TAVO@.attr", IdentityFile("linked"));
  char uuid[SHARE_UUID_LENGTH + 1] = "";
  // Unlike the rows above, this succeeds: the folder is real and the link stands at the file's own
  // name, where it is treated as damage.
  ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0);
  EXPECT_TRUE(LooksLikeUuid(uuid));
  EXPECT_NE(uuid, outsideUuid);
  auto aside = KeptAside(IdentityFile("linked"));
  ASSERT_EQ(aside.size(), 1u);
  struct stat st;
  // What was kept must still be a link; a regular file here would mean that the outside file had
  // been copied or moved.
  EXPECT_TRUE(lstat(aside[0].c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(tavotest::TreeListing(outside), before);
}

}  // namespace
