// A real smbd on the sandbox's smb.conf serves exactly the library's shares, with the levels the
// kernel now enforces.
#include <algorithm>

#include "samba_fixture.h"

namespace {

using sambatest::SambaSandbox;

bool Has(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class Smbd : public SambaSandbox {
 protected:
  // The assertion ends only this helper: a failed command is recorded as a fatal failure, but the
  // calling test goes on to its next line.
  void Cli(const std::vector<std::string> &args) {
    std::string err;
    ASSERT_EQ(RunCli(args, nullptr, &err), 0) << args[0] << ": " << err;
  }
  // Writes the local source file for smbclient's put; it lies in the sandbox but outside the
  // shares' folders.
  std::string Upload() {
    std::string file = Path("/upload.txt");
    tavotest::WriteText(file, "some data\n");
    return file;
  }
};

// Three shares differ in one setting each: docs is writable, archive is read-only and secret is
// forbidden. All are set up before smbd starts.
TEST_F(Smbd, ServesTheAvailableSharesWithTheirSettings) {
  Cli({"create", "docs", "--volume", "/volume1"});
  Cli({"create", "archive", "--volume", "/volume1"});
  Cli({"create", "secret", "--volume", "/volume1"});
  Cli({"set", "archive", "read_only=yes"});
  Cli({"forbid", "secret"});
  tavotest::WriteText(Volume1() + "/archive/old.txt", "kept\n");
  AddSambaUser("bob");
  StartSmbd();
  // Without this return the checks below would run against a server that never started.
  if (IsSkipped()) return;

  std::string sockets;
  // ss prints one line per listening socket, and awk keeps the fourth column, the local address
  // with its port. Comparing the whole text also fails on an extra listener, such as one on all
  // interfaces.
  tavotest::Sh("ss -ltnH 'sport = :" + std::to_string(port) + "' | awk '{print $4}'", &sockets);
  EXPECT_EQ(sockets, "127.0.0.1:" + std::to_string(port) + "\n[::1]:" + std::to_string(port) + "\n")
      << "the loopback only";

  auto names = ListShares("bob");
  EXPECT_TRUE(Has(names, "docs") && Has(names, "archive")) << testing::PrintToString(names);
  EXPECT_FALSE(Has(names, "secret")) << "a forbidden share is not available";
  std::string out;
  // Being absent from the list is not enough: connecting by name must fail as well.
  EXPECT_NE(Client("bob", "secret", "ls", &out), 0) << out;

  std::string file = Upload();
  // The upload goes in through SMB and is then read straight from the volume, which shows that it
  // reached the share's own folder.
  EXPECT_EQ(Client("bob", "docs", "put " + file + " new.txt; mkdir sub; ls", &out), 0) << out;
  EXPECT_EQ(tavotest::ReadText(Volume1() + "/docs/new.txt"), "some data\n");
  EXPECT_EQ(out.find("@eaDir"), std::string::npos) << "the library's folders are hidden: " << out;
  // A hidden folder could still be entered by a client that knows its name, so that is tried too.
  EXPECT_NE(Client("bob", "docs", "cd @eaDir", &out), 0) << out;

  EXPECT_EQ(Client("bob", "archive", "get old.txt " + Path("/got.txt"), &out), 0) << out;
  EXPECT_EQ(tavotest::ReadText(Path("/got.txt")), "kept\n");
  // Each command gets its own call, because Client fails as soon as one command does: joined
  // together, they would prove only one refusal.
  for (const std::string cmd : {"put " + file + " new.txt", std::string("mkdir sub"), std::string("del old.txt")}) {
    EXPECT_NE(Client("bob", "archive", cmd, &out), 0) << cmd << ": " << out;
  }
  // Looks at the folder itself, so a write that took effect despite an error reply would still be
  // noticed.
  EXPECT_TRUE(tavotest::Sh("test -f '" + Volume1() + "/archive/old.txt' && ! test -e '" + Volume1() + "/archive/sub'") == 0);
}

// bob may write and carol may read by entries of their own, while erin has no entry and reads only
// through the group staff. dave starts with rw and loses it later, while smbd keeps running.
TEST_F(Smbd, LevelsHoldOverSmbAndForLocalUsers) {
  Cli({"create", "music", "--volume", "/volume1", "--acl"});
  AddSambaUser("bob");
  AddSambaUser("carol");
  AddSambaUser("dave");
  // Adding erin also makes the group staff, so this comes before the command that gives the group
  // its level.
  AddSambaUser("erin", {"staff"});
  Cli({"acl", "set", "music", "--user", "bob", "--level", "rw"});
  Cli({"acl", "set", "music", "--user", "carol", "--level", "ro"});
  Cli({"acl", "set", "music", "--group", "staff", "--level", "ro"});
  Cli({"acl", "set", "music", "--user", "dave", "--level", "rw"});
  StartSmbd();
  if (IsSkipped()) return;

  std::string out, file = Upload();
  // Shows that dave gets in at first, so that his refusal further down can only come from the
  // changed level.
  EXPECT_EQ(Client("dave", "music", "ls", &out), 0) << out;
  EXPECT_EQ(Client("bob", "music", "put " + file + " song.txt; mkdir album; put " + file + " album/track.txt", &out), 0)
      << out;
  EXPECT_EQ(Client("carol", "music", "get song.txt " + Path("/carol.txt") + "; get album/track.txt " + Path("/t.txt"), &out), 0)
      << "files made over SMB carry the folder's levels: " << out;
  // The same refusals are checked for a user entry and for a group entry, both at the top of the
  // share and in the folder bob made over SMB.
  for (const std::string user : {"carol", "erin"}) {
    EXPECT_EQ(Client(user, "music", "ls", &out), 0) << user << ": " << out;
    EXPECT_NE(Client(user, "music", "put " + file + " mine.txt", &out), 0) << user << ": " << out;
    EXPECT_NE(Client(user, "music", "mkdir mine", &out), 0) << user << ": " << out;
    EXPECT_NE(Client(user, "music", "del song.txt", &out), 0) << user << ": " << out;
    EXPECT_NE(Client(user, "music", "put " + file + " album/mine.txt", &out), 0) << user << ": " << out;
  }

  // No access keeps the user out through SMB and through a local shell alike.
  std::string dir = Volume1() + "/music";
  EXPECT_EQ(AsLocalUser("dave", "ls '" + dir + "'"), 0) << "the way to the share is open to dave";
  // smbd is not restarted. Each Client call opens a new connection, and that connection must
  // already meet the new level.
  Cli({"acl", "set", "music", "--user", "dave", "--level", "na"});
  EXPECT_NE(Client("dave", "music", "ls", &out), 0) << out;
  EXPECT_NE(Client("dave", "music", "get song.txt " + Path("/dave.txt"), &out), 0) << out;
  EXPECT_NE(AsLocalUser("dave", "ls '" + dir + "'"), 0);
  EXPECT_NE(AsLocalUser("dave", "cat '" + dir + "/song.txt'"), 0);
  // bob still reads the same file, so the refusals above concern dave alone and not a folder
  // closed to everyone.
  EXPECT_EQ(AsLocalUser("bob", "cat '" + dir + "/song.txt'"), 0);
}

// smbd runs through the rename and the delete without a restart, and each check afterwards
// connects anew.
TEST_F(Smbd, RenamedOrDeletedShareIsGoneAtTheNextConnection) {
  Cli({"create", "docs", "--volume", "/volume1"});
  Cli({"create", "photos", "--volume", "/volume1"});
  AddSambaUser("bob");
  StartSmbd();
  if (IsSkipped()) return;
  std::string out;
  // Both shares must open first; otherwise the later failures would prove nothing about the rename
  // or the delete.
  ASSERT_EQ(Client("bob", "docs", "ls", &out), 0) << out;
  ASSERT_EQ(Client("bob", "photos", "ls", &out), 0) << out;

  Cli({"rename", "docs", "papers"});
  Cli({"delete", "photos"});
  EXPECT_NE(Client("bob", "docs", "ls", &out), 0) << out;
  EXPECT_EQ(Client("bob", "papers", "ls", &out), 0) << out;
  EXPECT_NE(Client("bob", "photos", "ls", &out), 0) << out;
  auto names = ListShares("bob");
  EXPECT_TRUE(Has(names, "papers") && !Has(names, "docs") && !Has(names, "photos")) << testing::PrintToString(names);
}

}  // namespace
