/* Share names, the root helpers, the lower folder and the extended-attribute folder. */
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <tavo/ea.h>
#include <tavo/errors.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/share.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

using tavotest::Sandbox;

// Checks the rule for share names, the default status, the folders derived from a share's path,
// and how the root setting maps system paths into a test tree and back. Name and path cases are
// plain tests without a tree. RootTest runs in the sandbox because its calls read or make files
// there; the root is shared by the whole process, so a test that changes it has to set it back.
TEST(ShareName, Rule) {
  // A name this long is refused although 32 characters pass, so TAVO_SHARE_NAME_MAX is not the
  // limit that decides; 32 characters is.
  std::string longest(TAVO_SHARE_NAME_MAX, 'a');
  // Position matters: "@" and a dot are refused at the start but pass further on, and a blank is
  // refused at either end but passes inside. Reserved names are matched whole, so "globals" and
  // "ipc$x" are free to use.
  struct Case {
    std::string name;
    int valid;
  } cases[] = {
      {"share", 1}, {"My Share", 1}, {"a.b", 1}, {"a-b_c+d,e;f", 1}, {"a@b", 1}, {"x.", 1},
      {"Ünïcödé", 1}, {"写真", 1}, {std::string(32, 'x'), 1}, {std::string(33, 'x'), 0},
      {"\xC3\xA9" + std::string(31, 'x'), 1},                   // 32 characters, 33 bytes
      {"\xE5\x86\x99" + std::string(32, 'x'), 0},              // 33 characters
      {"", 0}, {".", 0}, {"..", 0}, {".hidden", 0}, {"@eaDir", 0}, {" lead", 0}, {"trail ", 0},
      {"a/b", 0}, {"a\\b", 0}, {"a[b", 0}, {"a]b", 0}, {"a=b", 0}, {"a\"b", 0}, {"a:b", 0},
      {"a*b", 0}, {"a?b", 0}, {"a<b", 0}, {"a>b", 0}, {"a|b", 0}, {"a%Ub", 0}, {"a\tb", 0}, {"a\nb", 0},
      {"a\x7f", 0}, {"a\xC2\x85", 0},                          // DEL, C1 control
      {"\xC3", 0}, {"\xC0\xAF", 0}, {"\xED\xA0\x80", 0}, {"\xFF", 0},  // broken, overlong, surrogate
      {longest, 0},
      // Samba's special sections and the system's own folders, in any letter case.
      {"global", 0}, {"GLOBAL", 0}, {"printers", 0}, {"Print$", 0}, {"IPC$", 0}, {"ipc$", 0},
      {"#a", 0}, {"lost+found", 0}, {"homes", 1}, {"ipc$x", 1}, {"a$", 1}, {"globals", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(VESKShareIsShareName(c.name.c_str()), c.valid) << c.name;
  EXPECT_EQ(VESKShareIsShareName(nullptr), 0);
}

// The status follows from the name alone: "Photo" starts out indexed, and null gets 0 like an
// ordinary name.
TEST(ShareName, DefaultStatus) {
  EXPECT_EQ(ShareDefaultStatusGet("share1"), 0u);
  EXPECT_EQ(ShareDefaultStatusGet("Photo"), static_cast<unsigned int>(TAVO_SHARE_STATUS_INDEXED));
  EXPECT_EQ(ShareDefaultStatusGet(nullptr), 0u);
}

TEST(SharePaths, LowerFolderAndEaFolder) {
  // Both folders are placed in the parent of the last path component: /volume1/secret gives
  // @secret@ and @eaDir/secret in /volume1. A closing slash is dropped first, and a path without a
  // folder part is taken to be in ".".
  struct Case {
    const char *path, *lower, *ea;
  } cases[] = {
      {"/volume1/secret", "/volume1/@secret@", "/volume1/@eaDir/secret"},
      {"/volume1/secret/", "/volume1/@secret@", "/volume1/@eaDir/secret"},
      {"/top", "/@top@", "/@eaDir/top"},
      {"rel", "./@rel@", "./@eaDir/rel"},
  };
  char buf[256];
  for (const auto &c : cases) {
    ASSERT_EQ(VESKShareEncryptPathGet(c.path, buf, sizeof buf), 0) << c.path;
    EXPECT_STREQ(buf, c.lower);
    ASSERT_EQ(TAVOEADirPath(0, c.path, buf, sizeof buf), 0) << c.path;
    EXPECT_STREQ(buf, c.ea);
  }
  // "/volume1/@secret@" is 17 characters and needs 18 bytes with the NUL, so 10 fail.
  EXPECT_EQ(VESKShareEncryptPathGet("/volume1/secret", buf, 10), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TAVOEADirPath(0, "/volume1/secret", buf, 10), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  // "/" has no last component to name a folder after.
  EXPECT_EQ(TAVOEADirPath(0, "/", buf, sizeof buf), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
}

class RootTest : public Sandbox {};

// TAVORootSet comes before TAVO_ROOT, which comes before the default "/"; closing slashes are cut
// from either source.
TEST_F(RootTest, SettingEnvironmentAndDefault) {
  EXPECT_EQ(std::string(TAVORootGet()), root);
  ASSERT_EQ(TAVORootSet((root + "///").c_str()), 0);
  EXPECT_EQ(std::string(TAVORootGet()), root);
  ASSERT_EQ(TAVORootSet(nullptr), 0);  // back to the environment
  setenv("TAVO_ROOT", "/srv/other/", 1);
  EXPECT_STREQ(TAVORootGet(), "/srv/other");
  unsetenv("TAVO_ROOT");
  EXPECT_STREQ(TAVORootGet(), "/");
  // With "/" as the root, paths pass through unchanged and get no doubled slash.
  EXPECT_EQ(tavo::RootPath("/etc/samba"), "/etc/samba");
  EXPECT_EQ(tavo::RootStrip("/volume1/a"), "/volume1/a");
  EXPECT_EQ(TAVORootSet("relative"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // The setting and the variable both outlive this test, so both go back to the sandbox root.
  ASSERT_EQ(TAVORootSet(root.c_str()), 0);
  setenv("TAVO_ROOT", root.c_str(), 1);
}

TEST_F(RootTest, PathsStripAndPrograms) {
  EXPECT_EQ(tavo::RootPath("/etc/samba/smb.share.conf"), root + "/etc/samba/smb.share.conf");
  struct Case {
    std::string in, out;
  } strips[] = {
      {root + "/volume1/a", "/volume1/a"}, {root, "/"}, {root + "/", "/"},
      {root + "x/volume1", root + "x/volume1"},  // a name prefix is not under the root
      {"/elsewhere", "/elsewhere"},
  };
  for (const auto &c : strips) EXPECT_EQ(tavo::RootStrip(c.in), c.out) << c.in;
  char buf[4096];
  ASSERT_EQ(TAVORootPath("/run/lock", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/run/lock");
  EXPECT_EQ(TAVORootPath("/run/lock", buf, 4), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(TAVORootStrip((root + "/volume1").c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/volume1");

  // A stand-in under the root replaces the program; without one the program is itself.
  EXPECT_EQ(tavo::ProgramPath("/usr/bin/uuidgen"), "/usr/bin/uuidgen");
  InstallStandIn("/usr/bin/uuidgen");
  EXPECT_EQ(tavo::ProgramPath("/usr/bin/uuidgen"), root + "/usr/bin/uuidgen");
  ASSERT_EQ(TAVORootProgramPath("/usr/bin/uuidgen", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), root + "/usr/bin/uuidgen");
}

TEST_F(RootTest, EaFolderIsMadeWithItsParents) {
  std::string dir = Volume1() + "/@eaDir/share/deeper";
  ASSERT_EQ(TAVOEAMKDir(0755, dir.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(TAVOEAMKDir(0755, dir.c_str()), 0);  // already there
  tavotest::WriteText(Volume1() + "/file", "x");
  // A plain file on the way cannot hold a folder; this is told apart from the link below by its
  // error code.
  EXPECT_EQ(TAVOEAMKDir(0755, (Volume1() + "/file/sub").c_str()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_MKDIR_FAILED);
  // A link planted on the way is not followed.
  std::string outside = Path("/outside");
  fs::create_directories(outside);
  // The link goes into the @eaDir that the first call above made.
  ASSERT_EQ(symlink(outside.c_str(), (Volume1() + "/@eaDir/planted").c_str()), 0);
  EXPECT_EQ(TAVOEAMKDir(0755, (Volume1() + "/@eaDir/planted/share").c_str()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  // An error alone is not enough: nothing may have been made behind the link either.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(RootTest, SandboxTree) {
  for (const char *d : {"/etc/samba", "/etc.defaults", "/usr/tavo/etc/plugin.d", "/var/services", "/var/log/tavo",
                        "/run/tavosdk/lock", "/run/lock", "/tmp", "/volume1"}) {
    struct stat st;
    EXPECT_EQ(stat(Path(d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
  }
  EXPECT_EQ(tavotest::ReadText(Path("/etc/samba/smb.share.conf")), "");
  std::string passwd = tavotest::ReadText(Path("/etc/passwd"));
  EXPECT_NE(passwd.find("root:x:0:0:"), std::string::npos);
  EXPECT_NE(passwd.find("admin:x:1024:"), std::string::npos);
  EXPECT_NE(passwd.find("guest:x:1025:"), std::string::npos);
  std::string group = tavotest::ReadText(Path("/etc/group"));
  EXPECT_NE(group.find("administrators:x:101:admin\n"), std::string::npos);
  EXPECT_NE(group.find("users:x:100:"), std::string::npos);
  // The include carries the root in its path, so Samba run on this smb.conf reads the sandbox's
  // shares and not the machine's.
  EXPECT_NE(tavotest::ReadText(Path("/etc/samba/smb.conf")).find("include = " + Path("/etc/samba/smb.share.conf")),
            std::string::npos);
  // Init again keeps what is there.
  tavotest::WriteText(Path("/etc/samba/smb.share.conf"), "[kept]\n\tpath=/x\n");
  // Read before the second Init, so that the comparison below shows whether Init rewrote the
  // table.
  std::string table = tavotest::ReadText(Path("/etc/tavo/volumes.conf"));
  ASSERT_EQ(TAVOSandboxInit(root.c_str()), 0);
  EXPECT_EQ(tavotest::ReadText(Path("/etc/samba/smb.share.conf")), "[kept]\n\tpath=/x\n");
  EXPECT_EQ(tavotest::ReadText(Path("/etc/tavo/volumes.conf")), table);
}

}  // namespace
