// The uuid, set, permit, forbid and hold commands, end to end through the program.
#include <regex>
#include <string>

#include <json-c/json.h>
#include <tavo/json.h>

#include <tavo/inifile.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

// Starts each test with one share, "music", written straight into the database, and runs the real
// program against the sandbox root.
class Cli : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    // Gives a different value on each call, so a UUID that repeats must have been stored rather
    // than generated again.
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
    AddShareByHand("music");
  }
  // Uses EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value.
  // The --json option goes before the command name.
  Json::Value Show(const std::string &name) {
    std::string out;
    EXPECT_EQ(RunCli({"--json", "show", name}, &out), 0);
    Json::Value v;
    std::istringstream in(out);
    in >> v;
    return v;
  }
};

TEST_F(Cli, UuidIsPrintedTheSameEachTimeAndStoredWithTheShare) {
  std::string first, second;
  ASSERT_EQ(RunCli({"uuid", "music"}, &first), 0);
  ASSERT_EQ(RunCli({"uuid", "music"}, &second), 0);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\n"))) << first;
  EXPECT_EQ(first, second);
  // The first 36 characters are the UUID without its newline: 32 hex digits and 4 hyphens.
  EXPECT_NE(tavotest::ReadText(Path("/volume1/@eaDir/music/TAVO@.attr")).find(first.substr(0, 36)), std::string::npos);
  std::string err;
  // An unknown share makes the program exit with 1 and name the error on its error stream.
  EXPECT_EQ(RunCli({"uuid", "nosuch"}, nullptr, &err), 1);
  EXPECT_NE(err.find("[0x1400 ERR_SHARE_NOT_FOUND]"), std::string::npos) << err;
}

TEST_F(Cli, ForbidAndPermit) {
  ASSERT_EQ(RunCli({"forbid", "music"}), 0);
  EXPECT_TRUE(Show("music")["forbidden"].asBool());
  tavo::IniDocument map;
  ASSERT_TRUE(tavo::IniParse(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)), map));
  ASSERT_NE(map.Find("music"), nullptr);
  EXPECT_EQ(*map.Find("music")->Get("display name"), "music");
  // Where Samba's testparm is installed, the database is also included in a configuration and read
  // by it, which shows that the forbidden flag has the meaning Samba gives it. Elsewhere this step
  // is passed over.
  if (tavotest::Sh("command -v testparm >/dev/null") == 0) {
    std::string conf = root + "/smb-include.conf", out;
    tavotest::WriteText(conf, "[global]\n\tinclude = " + Path(TAVO_SHARE_DB_PATH) + "\n");
    tavotest::Sh("testparm -s --section-name=music '" + conf + "' 2>/dev/null", &out);
    EXPECT_NE(out.find("available = No"), std::string::npos) << out;
  }
  ASSERT_EQ(RunCli({"permit", "music"}), 0);
  EXPECT_FALSE(Show("music")["forbidden"].asBool());
  ASSERT_TRUE(tavo::IniParse(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)), map));
  EXPECT_EQ(*map.Find("music")->Get("available"), "yes");
}

// Checks accepted keys first, then refusals against an unchanged database, then values that look
// like section headers.
TEST_F(Cli, SetChangesKnownKeysAndRefusesOthers) {
  ASSERT_EQ(RunCli({"set", "music", "comment=tunes and talk", "browseable=no", "read_only=yes", "read_list=@users",
                    "write_list=admin", "invalid_users=guest"}),
            0);
  Json::Value s = Show("music");
  EXPECT_EQ(s["comment"].asString(), "tunes and talk");
  EXPECT_TRUE(s["read_only"].asBool());
  EXPECT_EQ(s["read_list"].asString(), "@users");
  EXPECT_EQ(s["write_list"].asString(), "admin");
  EXPECT_EQ(s["invalid_users"].asString(), "guest");
  EXPECT_NE(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)).find("browseable=no"), std::string::npos);
  // Nothing after the equals sign is a valid value and clears the list, unlike an argument with no
  // equals sign, which is refused below.
  ASSERT_EQ(RunCli({"set", "music", "read_list="}), 0);
  EXPECT_EQ(Show("music")["read_list"].asString(), "");

  struct Case {
    std::vector<std::string> args;
    int status;  /* 2: a setting the command cannot apply; 1: one the library refuses */
    const char *message;
  };
  // The first three are turned down by the command itself with status 2. The last is well formed
  // as KEY=VALUE, but its line breaks would start a new section in the database, and the library
  // refuses it with status 1.
  const Case refused[] = {
      {{"set", "music", "path=/etc"}, 2, "unknown key 'path'"},
      {{"set", "music", "comment"}, 2, "expected KEY=VALUE"},
      {{"set", "music", "browseable=maybe"}, 2, "browseable must be yes or no"},
      {{"set", "music", "comment=a\n[evil]\npath=/etc"}, 1, "cannot update music [0x0D00 ERR_INVALID_ARGUMENT]"},
  };
  // Taken after the accepted changes, so the comparison below shows that none of the refused calls
  // altered a byte, including the one that reached the library.
  std::string db = tavotest::ReadText(Path(TAVO_SHARE_DB_PATH));
  for (const auto &c : refused) {
    std::string err;
    EXPECT_EQ(RunCli(c.args, nullptr, &err), c.status) << c.args.back();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)), db);

  // A "[" inside a value is text: it opens no section in the database or the map.
  ASSERT_EQ(RunCli({"set", "music", "comment=[evil]", "read_list=[x]"}), 0);
  EXPECT_EQ(Show("music")["comment"].asString(), "[evil]");
  EXPECT_EQ(Show("music")["read_list"].asString(), "[x]");
  for (const char *file : {TAVO_SHARE_DB_PATH, TAVO_SHARE_RIGHT_MAP}) {
    tavo::IniDocument doc;
    ASSERT_TRUE(tavo::IniParse(tavotest::ReadText(Path(file)), doc)) << file;
    // Exactly one section, so "[evil]" and "[x]" were read back as values in both files.
    ASSERT_EQ(doc.sections.size(), 1u) << file;
    EXPECT_EQ(doc.sections[0].name, "music") << file;
  }
}

TEST_F(Cli, HoldStatus) {
  std::string out;
  ASSERT_EQ(RunCli({"hold", "status", "music"}, &out), 0);
  EXPECT_EQ(out, "free\n");

  // The hold is set from this process and read by the command in another, so it has to pass
  // through what is stored with the share.
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("music", &raw), 0);
  tavo::SharePtr share(raw);
  json_object *hold = json_tokener_parse(R"({"subscriber":"backup","report_msg":"backup running"})");
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, hold), 0);
  // The test keeps its own reference to the parsed object across the call and drops it here.
  json_object_put(hold);
  ASSERT_EQ(RunCli({"hold", "status", "music"}, &out), 0);
  EXPECT_EQ(out, "held by backup: backup running\n");
  ASSERT_EQ(RunCli({"--json", "hold", "status", "music"}, &out), 0);
  // The match includes the blanks around the colon, so it depends on how the program formats its
  // JSON.
  EXPECT_NE(out.find("\"subscriber\" : \"backup\""), std::string::npos) << out;
}

}  // namespace
