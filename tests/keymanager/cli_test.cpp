// The `key` commands: their output, JSON documents and failures.
#include <tavo/json.h>

#include "km_fixture.h"

using namespace kmtest;

namespace {

class KeyCli : public KeyManager {
 protected:
  // Puts --json first and parses standard output whatever the exit status, so callers can look
  // into error documents as well as results. The argument list is taken by value because it is
  // changed here.
  Json::Value RunJson(std::vector<std::string> args, int want, const std::string &in = "") {
    args.insert(args.begin(), "--json");
    std::string out, err;
    EXPECT_EQ(RunCli(args, &out, &err, in), want) << out << err;
    bool ok = false;
    Json::Value doc = tavotest::ParseJsonText(out, &ok);
    EXPECT_TRUE(ok) << out;
    return doc;
  }
};

TEST_F(KeyCli, StoreKeysAndMountOnBoot) {
  LockedEncShare("vault");
  std::string out, err;
  // Without a store every key command says how to make one.
  EXPECT_EQ(RunCli({"key", "list"}, &out, &err), 1);
  EXPECT_EQ(err, "tavoshare: this machine has no key store; see 'tavoshare key store init' [0x2000 ERR_NOT_FOUND]\n");
  // A search that finds nothing succeeds with an empty array, unlike the list command just above.
  EXPECT_EQ(RunJson({"key", "store", "search"}, 0)["locations"].size(), 0u);

  ASSERT_EQ(RunCli({"key", "store", "init", "system", "--passphrase-stdin"}, &out, &err, "store pass A\n"), 0) << err;
  EXPECT_EQ(out, "key store created at /usr/tavo/etc/.encrypt\n");
  // A second init fails even with a different passphrase, and the search after it still finds the
  // first store.
  EXPECT_EQ(RunCli({"key", "store", "init", "system", "--passphrase-stdin"}, &out, &err, "other\n"), 1);
  EXPECT_NE(err.find("a key store of this machine exists"), std::string::npos) << err;
  EXPECT_EQ(RunJson({"key", "store", "search"}, 0)["locations"][0].asString(), "/usr/tavo/etc/.encrypt");

  // A wrapped key needs the store passphrase, first line of standard input.
  EXPECT_EQ(RunJson({"key", "add", "vault", "--passphrase-stdin"}, 1, "wrong pass\npassword1\n")["error"]["name"].asString(),
            "ERR_WRONG_PASSWORD");
  ASSERT_EQ(RunCli({"key", "add", "vault", "--passphrase-stdin"}, &out, &err, "store pass A\npassword1\n"), 0) << err;
  // A key wrapped with the store passphrase cannot be marked for boot, so the next step replaces
  // it with a sealed one.
  EXPECT_EQ(RunJson({"key", "mount-on-boot", "vault", "on"}, 1)["error"]["name"].asString(), "ERR_NOT_SUPPORTED");

  // Adding the share again replaces its key: the list below holds one entry, of cypher "machine".
  // Standard input now starts with the share password, as no store passphrase is needed.
  ASSERT_EQ(RunCli({"key", "add", "vault", "--machine"}, &out, &err, "password1\n"), 0) << err;
  EXPECT_EQ(out, "vault: key sealed to this machine\n");
  ASSERT_EQ(RunCli({"key", "mount-on-boot", "vault", "on"}, &out, &err), 0) << err;
  Json::Value list = RunJson({"key", "list"}, 0);
  ASSERT_EQ(list["keys"].size(), 1u);
  EXPECT_EQ(list["keys"][0]["share"].asString(), "vault");
  EXPECT_EQ(list["keys"][0]["share_uuid"].asString(), ShareUuid("vault"));
  EXPECT_EQ(list["keys"][0]["cypher"].asString(), "machine");
  EXPECT_TRUE(list["keys"][0]["mount_on_boot"].asBool());
  EXPECT_EQ(RunCli({"key", "list"}, &out, &err), 0);
  EXPECT_NE(out.find(ShareUuid("vault") + "  vault  machine  mount-on-boot"), std::string::npos) << out;

  // Reset takes the sealed key but leaves the store, so listing afterwards succeeds with no keys
  // instead of reporting a missing store.
  ASSERT_EQ(RunCli({"key", "reset"}, &out, &err), 0) << err;
  EXPECT_EQ(RunJson({"key", "list"}, 0)["keys"].size(), 0u);
  EXPECT_EQ(RunJson({"key", "machine-public"}, 0)["public_key"].asString(), TAVOShareBase64PublicMachineKeyGet());
  // Nothing secret ever reached an argument or the log.
  EXPECT_FALSE(LogHas("password1"));
  EXPECT_FALSE(LogHas("store pass A"));
}

// The exit status tells two kinds of failure apart: 1 when a well-formed request cannot be carried
// out, and 2 when the command line itself is wrong, as with an unknown on/off word or no
// subcommand.
TEST_F(KeyCli, FailuresAndUsageErrors) {
  AddShareByHand("plain");
  std::string out, err;
  ASSERT_EQ(RunCli({"key", "store", "init", "system", "--passphrase-stdin"}, &out, &err, "store pass A\n"), 0) << err;
  // The share exists but is not encrypted, which has an error name of its own, distinct from the
  // unknown share that follows.
  EXPECT_EQ(RunJson({"key", "add", "plain", "--machine"}, 1, "password1\n")["error"]["name"].asString(), "ERR_NOT_ENCRYPTED");
  EXPECT_EQ(RunJson({"key", "add", "nosuch", "--machine"}, 1, "password1\n")["error"]["name"].asString(),
            "ERR_SHARE_NOT_FOUND");
  EXPECT_EQ(RunCli({"key", "add", "plain"}, &out, &err), 2);
  EXPECT_EQ(RunCli({"key", "mount-on-boot", "plain", "maybe"}, &out, &err), 2);
  EXPECT_EQ(RunCli({"key", "store", "init", "system"}, &out, &err), 1);
  EXPECT_EQ(RunCli({"key"}, &out, &err), 2);
}

}  // namespace
