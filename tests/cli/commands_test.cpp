/* Every command through the built binary: its success, failure and usage-error paths, each
 * checked for the exit status and, with --json, for being exactly one JSON document that
 * carries an error object exactly when the command failed. Rows run in order on one sandbox,
 * so earlier rows make what later rows use. New commands add their rows here (docs/cli.md). */
#include <functional>
#include <string>
#include <vector>

#include <tavo/standins.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

struct Row {
  std::vector<std::string> args;
  int status;
  bool json = true;        /* false: text mode, where `text` must appear in the output */
  std::string text = "";   /* expected in stdout (success) or stderr (failure), text mode only */
  std::string stdinText = "";
};

std::string Label(const Row &row) {
  std::string label;
  for (const auto &a : row.args) label += a + " ";
  return label;
}

using Runner = std::function<int(const std::vector<std::string> &, std::string *, std::string *, const std::string &)>;

void RunRows(const Runner &runCli, const std::vector<Row> &rows) {
  for (const auto &row : rows) {
    std::vector<std::string> args = row.args;
    if (row.json) args.push_back("--json");
    std::string out, err;
    int status = runCli(args, &out, &err, row.stdinText);
    EXPECT_EQ(status, row.status) << Label(row) << "\nstdout: " << out << "\nstderr: " << err;
    if (row.json) {
      bool one = false;
      Json::Value doc = tavotest::ParseJsonText(out, &one);
      EXPECT_TRUE(one) << Label(row) << " printed no single JSON document:\n" << out;
      bool hasError = doc.isObject() && doc.isMember("error");
      EXPECT_EQ(hasError, row.status != 0) << Label(row) << "\n" << out;
    } else if (row.status == 0) {
      EXPECT_NE(out.find(row.text), std::string::npos) << Label(row) << "\nstdout: " << out;
      EXPECT_EQ(out.find("0x"), std::string::npos) << Label(row) << " shows a raw code: " << out;
    } else {
      EXPECT_EQ(out, "") << Label(row);
      EXPECT_NE(err.find("tavoshare: " + row.text), std::string::npos) << Label(row) << "\nstderr: " << err;
    }
  }
}

class CommandTable : public tavotest::Sandbox {
 protected:
  void Run(const std::vector<Row> &rows) {
    RunRows([this](const auto &a, auto *o, auto *e, const auto &in) { return RunCli(a, o, e, in); }, rows);
  }
};

TEST_F(CommandTable, OnDirectoryVolumes) {
  AddVolume("/volume2");
  Run({
      {{"init"}, 0},
      {{"volume", "list"}, 0},
      {{"volume", "list", "extra"}, 2},
      {{"create", "music", "--volume", "/volume1"}, 0, false, "created music at "},
      {{"create", "music", "--volume", "/volume1"}, 1, false, "a share named music exists already"},
      {{"create", "x", "--volume", "/volume9"}, 1, false, "no volume /volume9 exists"},
      {{"create", "x", "--volume", "/volume9"}, 1},
      {{"create", "x"}, 2},
      {{"create", "v", "--volume", "/volume1", "--encrypt", "--password-stdin"}, 1, false,
       "the password needs at least 8 bytes", "short\n"},
      {{"create", "v", "--volume", "/volume1", "--encrypt", "--password-stdin"}, 1, false,
       "the password may not contain '='", "long=enough\n"},
      {{"create-default", "x", "--volume", "/volume9"}, 1},
      {{"create-default"}, 2},
      {{"list"}, 0},
      {{"list", "extra"}, 2},
      {{"show", "music"}, 0},
      {{"show", "nosuch"}, 1, false, "no share named nosuch"},
      {{"show"}, 2},
      {{"set", "music", "comment=tunes"}, 0, false, "music: set comment"},
      {{"set", "music", "comment=tunes", "browseable=no"}, 0},
      {{"set", "nosuch", "comment=x"}, 1},
      {{"set", "music", "bogus=1"}, 2},
      {{"forbid", "music"}, 0, false, "music: access forbidden"},
      {{"permit", "music"}, 0, false, "music: access permitted"},
      {{"permit", "music"}, 0},
      {{"forbid", "nosuch"}, 1},
      {{"permit"}, 2},
      {{"uuid", "music"}, 0},
      {{"uuid", "nosuch"}, 1},
      {{"uuid"}, 2},
      {{"validate", "music"}, 0},
      {{"validate", "nosuch"}, 1},
      {{"validate"}, 2},
      {{"external", "defaults"}, 0},
      {{"external-defaults"}, 0},
      {{"external", "defaults", "--set", "guest", "", "@users"}, 0},
      {{"external", "defaults", "--set", "only-one"}, 2},
      {{"acl", "get", "music", "--everyone"}, 0},
      {{"acl", "set", "music", "--everyone", "--level", "ro"}, 0, false, "music: everyone set to ro"},
      {{"acl", "set", "music", "--everyone", "--level", "ro"}, 0},
      {{"acl", "groups", "music", "--group", "users"}, 0},
      {{"acl", "list", "music"}, 0},
      {{"acl", "get", "nosuch", "--everyone"}, 1},
      {{"acl", "set", "music", "--everyone", "--level", "custom"}, 2},
      {{"acl", "get", "music"}, 2},
      {{"hold", "status", "music"}, 0},
      {{"hold", "reg", "music", "backup", "a backup runs"}, 0, false, "music: held by backup"},
      {{"hold", "reg", "music", "backup", "a backup runs"}, 0},
      {{"hold", "unreg", "music", "backup"}, 0},
      {{"hold", "reg", "nosuch", "backup", "busy"}, 1},
      {{"hold", "reg", "music"}, 2},
      {{"enc", "verify", "music", "--password-stdin"}, 1, true, "", "password1\n"},
      {{"enc", "verify", "music", "--password-stdin"}, 1, false, "the password needs at least 8 bytes", "short\n"},
      {{"enc", "unmount", "music"}, 1, false, "music is not an encrypted share"},
      {{"enc", "import", "music", "/nonexistent"}, 1},
      {{"enc", "mount", "music"}, 2},
      {{"snap", "bind", "music"}, 1, false, "the volume of music is not btrfs"},
      {{"snap", "take", "music"}, 1},
      {{"snap", "list", "nosuch"}, 1},
      {{"snap", "restore", "music", "nosuch"}, 1},
      {{"snap", "take"}, 2},
      {{"rename", "music", "tunes"}, 0},
      {{"rename", "nosuch", "other"}, 1},
      {{"rename", "tunes"}, 2},
      {{"move", "tunes", "/volume2"}, 0},
      {{"move", "nosuch", "/volume2"}, 1},
      {{"move", "tunes"}, 2},
      {{"transform", "nosuch", "--encrypt", "--password-stdin"}, 1, false, "no share named nosuch", "password1\n"},
      {{"transform", "tunes", "--decrypt", "--password-stdin"}, 1, false, "tunes is not an encrypted share",
       "password1\n"},
      {{"transform", "tunes", "--encrypt", "--password-stdin"}, 1, false, "the password needs at least 8 bytes",
       "short\n"},
      {{"transform", "tunes", "--password-stdin"}, 2},
      {{"transform", "tunes", "--encrypt", "--decrypt", "--password-stdin"}, 2},
      {{"restore", "/volume1"}, 0},
      {{"restore", "/volume9"}, 1, false, "no volume /volume9 exists"},
      {{"restore"}, 2},
      {{"user", "add", "bob", "--password-stdin"}, 0, true, "", "a good password\n"},
      {{"user", "delete", "bob"}, 0},
      {{"user", "delete", "nosuch"}, 1},
      {{"user", "add"}, 2},
      {{"external", "export", "/dev/nosuch1", Volume1() + "/nowhere", "--bus", "usb"}, 1},
      {{"external", "export", "/dev/nosuch1"}, 2},
      {{"delete", "tunes"}, 0, false, "tunes: deleted"},
      {{"delete", "nosuch"}, 1},
      {{"delete"}, 2},
  });
}

// Snapshots need btrfs; encrypted shares a mount namespace for the eCryptfs stand-in.
class CommandTableOnBtrfs : public tavotest::LoopVolumes {
 protected:
  void Run(const std::vector<Row> &rows) {
    RunRows([this](const auto &a, auto *o, auto *e, const auto &in) { return RunCli(a, o, e, in); }, rows);
  }
};

TEST_F(CommandTableOnBtrfs, SnapshotsAndEncryptedShares) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  Run({
      {{"create", "snappy", "--volume", "/volume2"}, 0},
      {{"snap", "take", "snappy", "--name", "first"}, 0},
      {{"snap", "take", "snappy", "--name", "first"}, 1},
      {{"snap", "list", "snappy"}, 0},
      {{"snap", "bind", "snappy"}, 0, false, "snappy: bound"},
      {{"snap", "unbind", "snappy"}, 0, false, "snappy: unbound"},
      {{"snap", "restore", "snappy", "first"}, 0},
      {{"snap", "restore", "snappy", "nosuch"}, 1},
      {{"create", "vault", "--volume", "/volume2", "--encrypt", "--password-stdin"}, 0, true, "", "right-password\n"},
      {{"enc", "verify", "vault", "--password-stdin"}, 0, false, "vault: password matches", "right-password\n"},
      {{"enc", "verify", "vault", "--password-stdin"}, 1, false, "wrong password", "wrong-password\n"},
      {{"enc", "unmount", "vault"}, 0, false, "vault: locked"},
      {{"enc", "mount", "vault", "--password-stdin"}, 1, false, "wrong password", "wrong-password\n"},
      {{"enc", "mount", "vault", "--password-stdin"}, 0, false, "vault: unlocked", "right-password\n"},
      {{"snap", "bind", "vault"}, 1, false, "vault is an encrypted share"},
      {{"transform", "vault", "--encrypt", "--password-stdin"}, 1, false, "vault is encrypted already",
       "right-password\n"},
      {{"transform", "vault", "--decrypt", "--password-stdin"}, 1, false, "wrong password", "wrong-password\n"},
      {{"transform", "vault", "--decrypt", "--password-stdin"}, 0, false, "vault: decrypted at ", "right-password\n"},
      {{"transform", "vault", "--encrypt", "--password-stdin", "--volume", "/volume9"}, 1, false,
       "no volume /volume9 exists", "right-password\n"},
      {{"transform", "snappy", "--encrypt", "--password-stdin"}, 0, true, "", "right-password\n"},
      {{"delete", "snappy", "vault"}, 0},
  });
}

}  // namespace
