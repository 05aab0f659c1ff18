// Share creation on declared volumes and, as root, on real btrfs and ext4 volumes.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tavo/acl.h>
#include <tavo/btrfs.h>
#include <tavo/inifile.h>
#include <tavo/lock.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"
#include "frame/close_mark.h"
#include "share/share_create_internal.h"

namespace fs = std::filesystem;
using tavotest::ReadText;

namespace {

// Creates shares inside a sandboxed tree and checks the traces that a create leaves: the folder on
// the volume, the database entry, the right-map section, events, plug-in runs and log lines. A
// test builds a record with NewShare, passes it to TAVOShareCreate or TAVOShareCustomCreate, and
// then asks the probes of CreateTest which steps took place. CreateTest works on volumes that are
// only declared, while CreateOnLoopTest mounts real file systems, because subvolumes and their
// properties need btrfs. A failed call returns -1 and leaves its reason in VESKCErrGet, which is
// read right after the call.
tavo::SharePtr NewShare(const std::string &name, const std::string &path) {
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  VESKShareNameSet(share.get(), name.c_str());
  VESKSharePathSet(share.get(), path.c_str());
  return share;
}

// The probes look at each trace of a create separately, so a test can tell how far a failed create
// got.
class CreateTest : public tavotest::Sandbox {
 protected:
  // The recording script writes where TAVO_TEST_RECORD says; the fixture leaves it unset.
  std::string RecordPlugin(int exitCode = 0, const std::string &failOn = "") {
    std::string record = InstallRecordingPlugin("share", "share_set", exitCode, failOn);
    // The plug-in finds its record file through this variable, so RecordPlugin has to run before
    // the notifications that a test wants to count.
    setenv("TAVO_TEST_RECORD", record.c_str(), 1);
    return record;
  }
  // lstat does not follow links, so a dangling symbolic link counts as present, where fs::exists
  // would call it absent. A failure of lstat for another reason also reads as absent.
  bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // Create("music") asks for the folder music on volume1 below the sandbox root. The record is
  // gone on return, so a test that needs to look at it afterwards, for its status bits for
  // example, calls NewShare and TAVOShareCreate itself.
  int Create(const std::string &name, const std::string &sysVolume = "/volume1", PCTAVOSHAREARGS args = nullptr) {
    auto share = NewShare(name, Path(sysVolume) + "/" + name);
    return TAVOShareCreate(share.get(), args);
  }
  // A lookup that fails for whatever reason counts as not stored. The pointer starts as null so
  // that the free after a failed lookup does not get an uninitialised value.
  bool InDatabase(const std::string &name) {
    PTAVOSHARE share = nullptr;
    bool found = TAVOShareGet(name.c_str(), &share) == 0;
    TAVOShareFree(share);
    return found;
  }
  // Asks for the path key of the section named after the share. A result of zero or below counts
  // as absent, so a failed read is not told apart from a missing section.
  bool InRightMap(const std::string &name) {
    char buf[256];
    return VESKCFileGetSectionValue(Path("/usr/tavo/etc/share_right.map").c_str(), name.c_str(), "path", buf, sizeof(buf)) > 0;
  }
  // The iterator leaves out "." and ".." but does report hidden names, so an empty list means that
  // not even a dot file was left. The order is unspecified, and a missing volume folder throws.
  std::vector<std::string> VolumeEntries(const std::string &sysVolume = "/volume1") {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(Path(sysVolume))) names.push_back(e.path().filename());
    return names;
  }
};

// The library's own traces come first because the testparm part may be skipped, and a skip ends
// the test there. A failure found before the skip still counts.
TEST_F(CreateTest, MakesFolderEntryMapSectionTemporaryFolderAndEvent) {
  auto share = NewShare("music", Volume1() + "/music");
  VESKShareCommentSet(share.get(), "tunes");
  ASSERT_EQ(0, TAVOShareCreate(share.get(), nullptr));

  EXPECT_TRUE(fs::is_directory(Volume1() + "/music"));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/music/@eaDir/@tmp"));
  EXPECT_TRUE(InDatabase("music"));
  EXPECT_TRUE(InRightMap("music"));
  auto events = Events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("0x11800D01", events[0]["event"].asString());
  EXPECT_EQ("Normal shared", events[0]["args"][0].asString());
  EXPECT_EQ("music", events[0]["args"][1].asString());

  // What Samba itself reads from the database.
  if (access("/usr/bin/testparm", X_OK) != 0) GTEST_SKIP() << "testparm not installed";
  std::string out;
  ASSERT_EQ(0, tavotest::Sh("testparm -s " + Path("/etc/samba/smb.conf") + " 2>/dev/null", &out));
  size_t section = out.find("[music]");
  ASSERT_NE(std::string::npos, section) << out;
  // Cuts from "[music]" to the next line that starts with a bracket, so that the path and comment
  // of another section cannot satisfy the checks. If music is the last section, find gives npos,
  // and the huge length that results makes substr run to the end of the text.
  std::string body = out.substr(section, out.find("\n[", section + 1) - section);
  EXPECT_NE(std::string::npos, body.find("path = " + Volume1() + "/music")) << body;
  EXPECT_NE(std::string::npos, body.find("comment = tunes")) << body;
}

TEST_F(CreateTest, WithoutPluginsADuplicateNameIsRefusedAndChangesNothing) {
  // No plug-in runs, so the name is first looked up under the lock; the answer stays the same,
  // for a share that would be valid and for one that would not (a folder of another share).
  ASSERT_EQ(0, Create("music"));
  const std::string db = ReadText(Path("/etc/samba/smb.share.conf"));
  // The three folders are a new one, the stored share's own, and one inside it. "MUSIC" differs
  // from the stored name only in case, so the same answer for the three shows that names are
  // compared without case and that the duplicate is reported ahead of a path error.
  for (const std::string &path : {Volume1() + "/other", Volume1() + "/music", Volume1() + "/music/inner"}) {
    auto share = NewShare("MUSIC", path);
    EXPECT_EQ(-1, TAVOShareCreate(share.get(), nullptr)) << path;
    EXPECT_EQ(ERR_SHARE_EXISTS, VESKCErrGet()) << path;
  }
  EXPECT_FALSE(Exists(Volume1() + "/other"));
  EXPECT_FALSE(Exists(Volume1() + "/music/inner"));
  EXPECT_EQ(db, ReadText(Path("/etc/samba/smb.share.conf")));
}

/* While the creator runs, the note of the create names this process and the folder (a new note
 * readable by root only), also where a killed create left a note of the name, or where the notes'
 * folder is missing; it is gone after, with nothing left beside it. */
std::string g_notePath, g_noteSeen;
// Permission bits of the note as the creator saw them, or 0 if stat failed. This and the two
// strings are globals because a creator receives only the share and the arguments, with no room
// for a test's own state.
mode_t g_noteMode = 0;

// Looks at the note from inside the create, the only time it exists, and then hands over to
// ShareCreateEntity so that the create ends normally. The mask 07777 drops the file type bits,
// which lets the result be compared with 0600.
int NoteReadingCreator(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs) {
  struct stat st;
  g_noteMode = stat(g_notePath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  g_noteSeen = ReadText(g_notePath);
  return ShareCreateEntity(pShare, pArgs);
}

TEST_F(CreateTest, NoteNamesTheRunningCreate) {
  const std::string notes = Path("/usr/tavo/etc/.share_creating");
  for (const std::string name : {"noted", "replaced", "unfoldered"}) {
    g_notePath = notes + "/" + name;
    const bool stale = name == "replaced";
    if (stale) tavotest::WriteText(g_notePath, "1 1\n1\n/elsewhere\n");
    // With the folder gone, the create has to make it again: fs::is_empty at the end of the round
    // throws if it is still missing.
    if (name == "unfoldered") fs::remove_all(notes);
    auto share = NewShare(name, Volume1() + "/" + name);
    ASSERT_EQ(TAVOShareCustomCreate(share.get(), NoteReadingCreator, nullptr), 0) << name;
    // The note has three lines: the mark of this process, a 0, and the full path of the share's
    // folder. For "replaced" the match also proves that nothing of the leftover text remains.
    EXPECT_EQ(g_noteSeen, tavo::ProcessMarkOfSelf() + "\n0\n" + Volume1() + "/" + name + "\n") << name;
    // The mode is checked only where the create had to make the file; a leftover already had the
    // mode that WriteText gave it.
    if (!stale) EXPECT_EQ(g_noteMode, 0600u);
    EXPECT_FALSE(Exists(g_notePath));
    EXPECT_TRUE(fs::is_empty(notes));
  }
}

/* A plug-in installed while the create runs gets no POST without its PRE. */
std::function<void()> g_duringCreator;

// Runs the test's hook after the moment for PRE has passed and before POST is due, then does the
// normal work.
int HookedCreator(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs) {
  g_duringCreator();
  return ShareCreateEntity(pShare, pArgs);
}

TEST_F(CreateTest, PluginInstalledMeanwhileGetsNoPost) {
  std::string record;
  // The hook refers to the local record and stays in the global when this test ends, so another
  // test that uses HookedCreator must set its own hook first.
  g_duringCreator = [&] { record = RecordPlugin(); };
  auto share = NewShare("late", Volume1() + "/late");
  ASSERT_EQ(TAVOShareCustomCreate(share.get(), HookedCreator, nullptr), 0);
  EXPECT_TRUE(PluginRuns(record).empty());
  // The second create proves that the plug-in does record, so the empty list before it is not the
  // sign of a broken script.
  ASSERT_EQ(0, Create("later"));
  EXPECT_EQ(2u, PluginRuns(record).size());  // PRE and POST
}

// With a plug-in installed, the name has to be looked up before PRE goes out. A refused create
// that still sent a notification would raise the count above 2.
TEST_F(CreateTest, DuplicateNameIsRefusedBeforeAnyPlugin) {
  std::string record = RecordPlugin();
  ASSERT_EQ(0, Create("music"));
  size_t runs = PluginRuns(record).size();
  EXPECT_EQ(2u, runs);  // PRE and POST
  EXPECT_EQ(-1, Create("MUSIC"));
  EXPECT_EQ(ERR_SHARE_EXISTS, VESKCErrGet());
  EXPECT_EQ(runs, PluginRuns(record).size());
}

TEST_F(CreateTest, BadInputCreatesNothing) {
  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, /*writable=*/false);
  // An empty path is filled in with the name's own folder on volume1, while "other" on
  // /volume1/else has a good name whose folder does not match it. The name of 33 letters shows
  // that the length limit lies below 33. The literal "a\x01" "b" is in two pieces because a hex
  // escape takes in the digits that follow, and "\x01b" would be the single character 0x1b.
  struct Case {
    std::string name;
    std::string path;  // empty: the volume1 path of the name
    int code;
  } cases[] = {
      {"", "", ERR_BAD_SHARE_NAME},
      {std::string(256, 'a'), "", ERR_BAD_SHARE_NAME},
      {std::string(33, 'a'), "", ERR_BAD_SHARE_NAME},
      {"a/b", "", ERR_BAD_SHARE_NAME},
      {"a\\b", "", ERR_BAD_SHARE_NAME},
      {"a\x01" "b", "", ERR_BAD_SHARE_NAME},
      {"a\nb", "", ERR_BAD_SHARE_NAME},
      {"[x", "", ERR_BAD_SHARE_NAME},
      {"x]", "", ERR_BAD_SHARE_NAME},
      {"..", "", ERR_VOLUME_INFO_FAILED},  // the path is the volume's parent: no volume record
      {"..", "/volume1/dotdot", ERR_BAD_SHARE_NAME},  // the name rule itself, on a path of the volume
      {" lead", "", ERR_BAD_SHARE_NAME},
      {"trail ", "", ERR_BAD_SHARE_NAME},
      {"other", "/volume1/else", ERR_BAD_SHARE_PATH},
      {"deep", "/volume1/sub/deep", ERR_BAD_SHARE_PATH},
      {"nowhere", "/volume9/nowhere", ERR_VOLUME_INFO_FAILED},
      {"outside", "/tmp/outside", ERR_VOLUME_INFO_FAILED},
      {"ro", "/volume2/ro", ERR_VOLUME_READ_ONLY},
  };
  std::string record = RecordPlugin();
  for (const auto &c : cases) {
    SCOPED_TRACE("name [" + c.name + "] path [" + c.path + "]");
    std::string path = c.path.empty() ? Volume1() + "/" + c.name : Path(c.path);
    auto share = NewShare(c.name, path);
    EXPECT_EQ(-1, TAVOShareCreate(share.get(), nullptr));
    if (c.code != -1) EXPECT_EQ(c.code, VESKCErrGet());
    else EXPECT_NE(ERR_NONE, VESKCErrGet());
    // Two kinds of row stay out of these probes: an empty name gives the volume folder itself and
    // ".." gives its parent, and both exist whatever the create does. The second ".." row has the
    // path /volume1/dotdot and is probed.
    if (!c.name.empty() && path != Volume1() + "/..") {
      EXPECT_FALSE(Exists(path));
      EXPECT_FALSE(InDatabase(c.name));
      EXPECT_FALSE(InRightMap(c.name));
    }
  }
  // Missing parts of the call itself.
  tavo::SharePtr noName(TAVOShareAlloc(nullptr)), noPath(TAVOShareAlloc(nullptr));
  VESKSharePathSet(noName.get(), (Volume1() + "/x").c_str());
  VESKShareNameSet(noPath.get(), "x");
  auto whole = NewShare("x", Volume1() + "/x");
  // Each row lacks one thing and is otherwise complete, so the error can only come from the
  // missing part.
  struct {
    const char *what;
    PTAVOSHARE share;
    TAVOSHARE_CREATOR creator;
  } missing[] = {{"record", nullptr, ShareCreateEntity},
                 {"name", noName.get(), ShareCreateEntity},
                 {"path", noPath.get(), ShareCreateEntity},
                 {"creator", whole.get(), nullptr}};
  // Rows of the first table may have run plug-ins, so the count is taken here; the calls with a
  // missing part must add nothing to it.
  size_t runs = PluginRuns(record).size();
  for (const auto &m : missing) {
    SCOPED_TRACE(m.what);
    // Without this reset the code left by the row before would satisfy the check even if this call
    // set none.
    VESKCErrSetEx(ERR_NONE, "test", 0);
    EXPECT_EQ(-1, TAVOShareCustomCreate(m.share, m.creator, nullptr));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  }
  EXPECT_FALSE(InDatabase("x"));
  EXPECT_EQ(runs, PluginRuns(record).size());
  EXPECT_NE(0, VESKCFileUnlock(TAVO_UNLOCK_SHARE_CONF));  // no failure left the lock held

  // Listing the whole volume also catches leftovers under names that the probes above do not try.
  EXPECT_TRUE(VolumeEntries().empty());
  EXPECT_TRUE(VolumeEntries("/volume2").empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(CreateTest, ColdStorageBitFollowsTheVolume) {
  TAVOVOLINFO cold;
  // Fields that are not set below are declared as zero and not as stray stack values.
  memset(&cold, 0, sizeof(cold));
  cold.fsType = TAVO_FSTYPE_EXT4;
  cold.locType = TAVO_LOC_INTERNAL;
  cold.writable = 1;
  cold.attribute = TAVO_VOLATTR_COLD_STORAGE;
  ASSERT_EQ(0, TAVOVolumeDeclare("/volume2", &cold));
  fs::create_directories(Path("/volume2"));
  struct {
    std::string name, volume;
    bool cold;
  } cases[] = {{"archive", "/volume2", true}, {"music", "/volume1", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto share = NewShare(c.name, Path(c.volume) + "/" + c.name);
    share->status |= TAVO_SHARE_STATUS_COLD_STORAGE;  // a caller's stale bit does not survive
    ASSERT_EQ(0, TAVOShareCreate(share.get(), nullptr)) << std::hex << VESKCErrGet();
    PTAVOSHARE raw = nullptr;
    ASSERT_EQ(0, TAVOShareGet(c.name.c_str(), &raw));
    tavo::SharePtr stored(raw);
    // For archive the bit must be set because the volume has the cold storage attribute. For music
    // the caller set the same bit on an ordinary volume, so the stored record must have it
    // cleared.
    EXPECT_EQ(c.cold, (stored->status & TAVO_SHARE_STATUS_COLD_STORAGE) != 0);
  }
}

// A program built against the shared library finds every call of creation, links, free names,
// default ACLs, relocation checks, arguments and defaults.
TEST(CreateInterface, ExportedNames) {
  std::string out;
  ASSERT_EQ(0, tavotest::Sh(std::string("nm -D --defined-only '") + TAVO_LIBRARY_PATH + "'", &out));
  for (const char *name :
       {"TAVOShareCreate", "TAVOShareCustomCreate", "TAVOShareServiceLinkSet", "TAVOShareServiceLinkRemove",
        "ShareTmpFolderCreate", "FindAvailableShareName", "RenameDirToAvailable", "TAVOShareServiceRestore",
        "TAVOShareDefaultAclGet", "TAVOShareDefaultAclSet", "ShareCheckVolumeAlive", "ShareCheckPathStatus",
        "ShareCheckNewSharePathExist", "ShareCheckMountPointUnder", "ShareUpdateShareToDB",
        "ShareUpdateServiceConfigOnMoveAndRename", "TAVOShareArgsAlloc", "TAVOShareArgsSetNodatacow",
        "TAVOShareArgsGetNodatacow", "TAVOShareArgsSetCompression", "TAVOShareArgsGetCompression",
        "TAVOShareArgsSetEncryptPassword", "TAVOShareArgsGetEncryptPassword", "TAVOShareDefaultGet",
        "TAVOShareDefaultShareCreate", "TAVOShareAllocExternalDefaultPermissionStr",
        "TAVOShareSetExternalDefaultPermissionStr"}) {
    // nm prints an exported function as an address, " T " and the name. The newline keeps a longer
    // name with the same beginning from matching, and a C++ mangled name would not match either,
    // so this also checks for C linkage.
    EXPECT_NE(std::string::npos, out.find(std::string(" T ") + name + "\n")) << name << " is not exported";
  }
  // B marks zero-filled data. An initialiser with a value other than zero would move the object to
  // another section and change the letter.
  EXPECT_NE(std::string::npos, out.find(" B TAVOSHAREARGS\n")) << "the arguments object is not exported";
}

TEST_F(CreateTest, ReadOnlyVolumeOnlyAdoptsExistingFolders) {
  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, /*writable=*/false);
  EXPECT_EQ(-1, Create("fresh", "/volume2"));
  EXPECT_EQ(ERR_VOLUME_READ_ONLY, VESKCErrGet());
  // Only the declaration says read-only; the sandbox folder can still be written. The refusal of
  // "fresh" therefore comes from the declared state, and the test can lay out the folder to adopt.
  fs::create_directories(Path("/volume2/kept"));
  tavotest::WriteText(Path("/volume2/kept/file"), "data");
  EXPECT_EQ(0, Create("kept", "/volume2"));
  EXPECT_TRUE(InDatabase("kept"));
  EXPECT_EQ("data", ReadText(Path("/volume2/kept/file")));
}

TEST_F(CreateTest, PostPluginCannotReplaceTheCreationError) {
  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, /*writable=*/false);
  // The script fails on POST only. Two runs show that POST follows its PRE even when the create
  // has failed, and the plug-in's own failure shows up in the log while the error code stays that
  // of the create.
  std::string record = RecordPlugin(1, "POST");
  EXPECT_EQ(-1, Create("fresh", "/volume2"));
  EXPECT_EQ(ERR_VOLUME_READ_ONLY, VESKCErrGet());
  auto runs = PluginRuns(record);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ("POST", runs[1]["action"].asString());
  EXPECT_TRUE(LogHas("Fail to execute share plugin (POST)"));
}

// An immutable folder can be read but not changed: the database, the services folder or the
// right map's folder refuses the step that writes there. Only the database add decides the result.
TEST_F(CreateTest, OnlyTheDatabaseAddDecidesTheResult) {
  // Tries the attribute on a real folder of the sandbox, because being root is not enough where
  // the file system does not support it.
  if (geteuid() != 0 || tavotest::Sh("chattr +i " + Path("/etc/samba") + " 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root and a file system with the immutable attribute";
  tavotest::Sh("chattr -i " + Path("/etc/samba"));
  fs::remove_all(Path("/var/services"));
  // A plain file takes the place of the services folder. While /var is immutable it cannot be
  // removed or replaced, so the step for homes fails and the create still returns 0.
  tavotest::WriteText(Path("/var/services"), "not a folder");
  struct Case {
    std::string frozen, name;
    int result;
    std::string log;
  } cases[] = {
      {"/etc/samba", "music", -1, "WriteShareConfToDB failed. [0x"},
      {"/var", "homes", 0, "Failed to create homes with path " + Volume1() + "/homes"},
      {"/usr/tavo/etc", "photo", 0, "Failed to set share right map: [photo], errno=0x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frozen);
    // The destructor clears the attribute at the end of each round, also when an ASSERT leaves the
    // test early. A folder left immutable would disturb the next row and could not be emptied when
    // the sandbox is removed.
    struct Thaw {
      std::string dir;
      ~Thaw() { tavotest::Sh("chattr -i " + dir); }
    } thaw{Path(c.frozen)};
    ASSERT_EQ(0, tavotest::Sh("chattr +i " + thaw.dir));
    size_t events = Events().size();
    EXPECT_EQ(c.result, Create(c.name));
    EXPECT_TRUE(LogHas(c.log)) << ReadText(root + "/test-log.txt");
    EXPECT_TRUE(fs::is_directory(Volume1() + "/" + c.name));  // a folder made stays either way
    EXPECT_EQ(c.result == 0, InDatabase(c.name));
    // A create that succeeds adds one event, even when the services or right-map step failed; the
    // failed database add leaves the count as it was.
    EXPECT_EQ(events + (c.result == 0 ? 1 : 0), Events().size());
  }
}

// The script fails on PRE only. That is logged, the create carries on, and POST still arrives as
// the second run.
TEST_F(CreateTest, FailingPrePluginDoesNotStopTheCreation) {
  std::string record = RecordPlugin(1, "PRE");
  EXPECT_EQ(0, Create("music")) << std::hex << VESKCErrGet();
  EXPECT_TRUE(LogHas("Fail to execute share plugin (PRE)"));
  EXPECT_TRUE(InDatabase("music"));
  auto runs = PluginRuns(record);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ("POST", runs[1]["action"].asString());
}

// The lower folder is the name between two at signs, so vault is kept in @vault@. The locked state
// must show both in the caller's record and in the one read back, and no temporary folder may
// appear under vault while it is locked.
TEST_F(CreateTest, EncryptionShareStartsLockedInItsLowerFolder) {
  auto share = NewShare("vault", Volume1() + "/vault");
  VESKShareIsEncryptionSet(share.get(), 1);
  ASSERT_EQ(0, TAVOShareCreate(share.get(), nullptr)) << std::hex << VESKCErrGet();
  EXPECT_TRUE(share->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@vault@"));
  EXPECT_FALSE(fs::exists(Volume1() + "/vault/@eaDir/@tmp"));
  PTAVOSHARE stored = nullptr;
  ASSERT_EQ(0, TAVOShareGet("vault", &stored));
  tavo::SharePtr hold(stored);
  int locked = 0;
  VESKShareIsEncryptedGet(stored, &locked);
  EXPECT_EQ(1, locked);
}

// Calls the creator directly, without TAVOShareCreate around it, so the refusal is known to be the
// creator's own.
TEST_F(CreateTest, ClusterShareIsRefusedByTheDefaultCreator) {
  auto share = NewShare("grid", Volume1() + "/grid");
  VESKShareFieldSet(share.get(), TAVO_SHARE_KEY_CLUSTER, "yes");
  EXPECT_EQ(-1, ShareCreateEntity(share.get(), nullptr));
  EXPECT_EQ(ERR_NOT_SUPPORTED, VESKCErrGet());
  EXPECT_FALSE(fs::exists(Volume1() + "/grid"));
}

TEST_F(CreateTest, AclStatusAppliesTheDefaultAcl) {
  auto share = NewShare("docs", Volume1() + "/docs");
  VESKShareACLStatusSet(share.get(), 1);
  ASSERT_EQ(0, TAVOShareCreate(share.get(), nullptr)) << std::hex << VESKCErrGet();
  PTAVOACL raw = nullptr;
  ASSERT_EQ(0, TAVOACLGet((Volume1() + "/docs").c_str(), -1, TAVO_ACL_GET_STORED, &raw));
  tavo::AclPtr acl(raw);
  // Stops the test on an empty list before the head entry is dereferenced.
  ASSERT_GE(acl->count, 1);
  EXPECT_EQ(TAVOSDK_ACL_ID_GROUP, acl->pHead->tag);
  EXPECT_EQ(TAVO_ACL_PERM_RW, acl->pHead->permission);
}

TEST_F(CreateTest, CommandLine) {
  std::string out, err;
  EXPECT_EQ(0, RunCli({"create", "music", "--volume", "/volume1", "--comment", "tunes"}, &out, &err)) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/music"));
  PTAVOSHARE raw = nullptr;
  ASSERT_EQ(0, TAVOShareGet("music", &raw));
  tavo::SharePtr music(raw);
  EXPECT_STREQ("tunes", music->comment);
  EXPECT_TRUE(InRightMap("music"));
  EXPECT_EQ("0x11800D01", Events().back()["event"].asString());

  // A refused create exits with 1 and prints the code and its name in brackets on the error
  // stream, so these checks fix the output format as well as the reason.
  EXPECT_EQ(1, RunCli({"create", "music", "--volume", "/volume1"}, &out, &err));
  EXPECT_NE(std::string::npos, err.find("[0x1300 ERR_SHARE_EXISTS]")) << err;
  EXPECT_EQ(1, RunCli({"create", "a/b", "--volume", "/volume1"}, &out, &err));
  EXPECT_NE(std::string::npos, err.find("[0x1200 ERR_BAD_SHARE_NAME]")) << err;
  // Had "a/b" been taken as a path, the folder a would have been made on the way to b.
  EXPECT_FALSE(fs::exists(Volume1() + "/a"));

  EXPECT_EQ(0, RunCli({"--json", "create", "docs", "--volume", "/volume1", "--acl"}, &out, &err)) << err;
  EXPECT_NE(std::string::npos, out.find("\"docs\"")) << out;
  PTAVOACL rawAcl = nullptr;
  ASSERT_EQ(0, TAVOACLGet((Volume1() + "/docs").c_str(), -1, TAVO_ACL_GET_STORED, &rawAcl));
  tavo::AclPtr acl(rawAcl);
  EXPECT_EQ(TAVOSDK_ACL_ID_GROUP, acl->pHead->tag);  // the administrators' default entry

  // An encryption share: the password comes from standard input only.
  EXPECT_EQ(0, RunCli({"create", "vault", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err,
                      "correct horse battery\n")) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@vault@"));
  EXPECT_TRUE(fs::exists(Volume1() + "/@eaDir/vault/TAVO@.encrypt"));
  // Encryption without a source for the password exits with 2, unlike a create that the library
  // refuses, which exits with 1.
  EXPECT_EQ(2, RunCli({"create", "v2", "--volume", "/volume1", "--encrypt"}, &out, &err));
  EXPECT_FALSE(fs::exists(Volume1() + "/@v2@"));
}

// Real btrfs and ext4 volumes.
class CreateOnLoopTest : public tavotest::LoopVolumes {};

TEST_F(CreateOnLoopTest, BtrfsSubvolumesWithTheirProperties) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  std::string vol = Path("/volume2");
  struct Case {
    std::string name;
    int nodatacow, compression;
    int result;
  } cases[] = {{"plain", 0, 0, 0}, {"nocow", 1, 0, 0}, {"zip", 0, 1, 0},
               // nodatacow goes first; the kernel then refuses compression on the nocow folder
               {"both", 1, 0, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
    TAVOShareArgsSetNodatacow(args.get(), c.nodatacow);
    // For "both" the compression column holds the state expected at the end, 0, and not the
    // request. Its result of -1 makes this line ask for 1, while the other rows ask for what their
    // column says.
    TAVOShareArgsSetCompression(args.get(), c.result == 0 ? c.compression : 1);
    auto share = NewShare(c.name, vol + "/" + c.name);
    ASSERT_EQ(c.result, TAVOShareCreate(share.get(), args.get())) << std::hex << VESKCErrGet();
    std::string path = vol + "/" + c.name;
    // These checks run for the failing row too: the subvolume and its nodatacow property stay
    // behind after the refused compression, and only the database entry is missing.
    EXPECT_EQ(1, TAVOBtrfsIsSubVol(path.c_str()));
    EXPECT_EQ(c.nodatacow, VESKFSGetBTRFSNodatacow(path.c_str()));
    EXPECT_EQ(c.compression, VESKFSGetBTRFSCompression(path.c_str()));
    if (c.result != 0) {
      EXPECT_TRUE(LogHas("Failed to set compression on share: " + path + ".[")) << ReadText(root + "/test-log.txt");
      PTAVOSHARE none = nullptr;
      EXPECT_NE(0, TAVOShareGet(c.name.c_str(), &none));
    }
  }
}

TEST_F(CreateOnLoopTest, BtrfsAdoptsSubvolumesAndRefusesPlainFolders) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  std::string vol = Path("/volume2");
  ASSERT_EQ(0, TAVOBtrfsCreateSubVol((vol + "/old").c_str()));
  tavotest::WriteText(vol + "/old/keep", "x");
  auto old = NewShare("old", vol + "/old");
  EXPECT_EQ(0, TAVOShareCreate(old.get(), nullptr)) << std::hex << VESKCErrGet();
  EXPECT_EQ("x", ReadText(vol + "/old/keep"));

  // On btrfs an existing folder is adopted only if it is a subvolume. A plain one gives
  // ERR_PATH_EXISTS, whereas the declared ext4 volume above takes over an ordinary folder.
  fs::create_directories(vol + "/flat");
  auto flat = NewShare("flat", vol + "/flat");
  EXPECT_EQ(-1, TAVOShareCreate(flat.get(), nullptr));
  EXPECT_EQ(ERR_PATH_EXISTS, VESKCErrGet());
  PTAVOSHARE none = nullptr;
  EXPECT_NE(0, TAVOShareGet("flat", &none));
}

TEST_F(CreateOnLoopTest, ReadOnlyBtrfsOnlyAdoptsSubvolumes) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  std::string vol = Path("/volume2");
  // The subvolume has to be made before the remount, after which nothing can be created on the
  // volume. Here the mounted file system itself is read-only, not just a declared record.
  ASSERT_EQ(0, TAVOBtrfsCreateSubVol((vol + "/kept").c_str()));
  std::string out;
  ASSERT_EQ(0, tavotest::Sh("mount -o remount,ro " + vol, &out)) << out;
  auto fresh = NewShare("fresh", vol + "/fresh");
  EXPECT_EQ(-1, TAVOShareCreate(fresh.get(), nullptr));
  EXPECT_EQ(ERR_VOLUME_READ_ONLY, VESKCErrGet());
  EXPECT_FALSE(fs::exists(vol + "/fresh"));
  auto kept = NewShare("kept", vol + "/kept");
  // Adopting the share works because its database lies outside the read-only volume.
  EXPECT_EQ(0, TAVOShareCreate(kept.get(), nullptr)) << std::hex << VESKCErrGet();
  PTAVOSHARE raw = nullptr;
  ASSERT_EQ(0, TAVOShareGet("kept", &raw));
  TAVOShareFree(raw);
}

TEST_F(CreateOnLoopTest, Ext4GetsPlainFolders) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4"));
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  // Compression is asked for although ext4 has no such property here: the create must succeed and
  // make a plain folder, not fail on the argument.
  TAVOShareArgsSetCompression(args.get(), 1);
  auto share = NewShare("data", Path("/volume3/data"));
  ASSERT_EQ(0, TAVOShareCreate(share.get(), args.get())) << std::hex << VESKCErrGet();
  EXPECT_TRUE(fs::is_directory(Path("/volume3/data")));
  EXPECT_EQ(0, TAVOBtrfsIsSubVol(Path("/volume3/data").c_str()));
}

TEST_F(CreateOnLoopTest, CommandLineOnBtrfs) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  std::string out, err;
  ASSERT_EQ(0, RunCli({"create", "zip", "--volume", "/volume2", "--compression"}, &out, &err)) << err;
  // Reads the property with a system tool, so the check does not depend on the library's own
  // getters.
  ASSERT_EQ(0, tavotest::Sh("getfattr --only-values -n btrfs.compression " + Path("/volume2/zip"), &out));
  EXPECT_NE(std::string::npos, out.find("zstd")) << out;
  ASSERT_EQ(0, RunCli({"create", "db", "--volume", "/volume2", "--nodatacow"}, &out, &err)) << err;
  ASSERT_EQ(0, tavotest::Sh("lsattr -d " + Path("/volume2/db"), &out));
  // lsattr prints the flags, a space and the path. Only the part before the first space is
  // searched, since a capital C in the path would also match.
  EXPECT_NE(std::string::npos, out.substr(0, out.find(' ')).find('C')) << out;
  EXPECT_EQ(1, TAVOBtrfsIsSubVol(Path("/volume2/db").c_str()));
}

}  // namespace

namespace {

// One name rule refuses, before any plug-in runs or any folder is made, what Samba or restore
// would not take as a share; the database writer refuses the same names.
TEST_F(CreateTest, ReservedNamesAreRefusedBeforeAnythingIsMade) {
  std::string record = RecordPlugin();
  for (const char *name : {"global", "Global", "printers", "print$", "IPC$", "#a", "lost+found"}) {
    SCOPED_TRACE(name);
    // The folder carries the share's own name, so a mismatch between path and name cannot be what
    // gets refused.
    auto share = NewShare(name, Volume1() + "/" + name);
    EXPECT_EQ(TAVOShareCreate(share.get(), nullptr), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_SHARE_NAME);
    EXPECT_FALSE(Exists(Volume1() + "/" + name));
    // Hands the same record straight to the database writer, which has to refuse it without help
    // from the checks of the create.
    EXPECT_EQ(WriteShareConfToDB(share.get()), -1);
    EXPECT_FALSE(InDatabase(name));
  }
  EXPECT_TRUE(PluginRuns(record).empty());
}

// A share database on a read-only file system (here read-only binds of the folders that hold
// it and its lock) is named as such, not taken for a lock that someone else holds.
TEST_F(CreateOnLoopTest, ReadOnlyDatabaseFileSystemSaysSo) {
  std::string out, err;
  // Undoes the binds also when an ASSERT ends the test early. A path is added only after its mount
  // succeeded, so nothing is unmounted that was not bound here.
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      for (const auto &p : paths) tavotest::Sh("umount -l '" + p + "'");
    }
  } unmount;
  for (const char *sys : {"/etc", "/run"}) {
    std::string dir = Path(sys);
    // Binding the folder onto itself makes it a mount of its own, and the second call makes just
    // that mount read-only. Two calls are needed because the kernel ignores the read-only flag
    // while it sets up a bind.
    ASSERT_EQ(0, tavotest::Sh("mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir + "'", &out))
        << out;
    unmount.paths.push_back(dir);
  }
  // The folder of volume1 is outside both binds and stays writable, so the code can only refer to
  // the place of the database or its lock.
  EXPECT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}, &out, &err), 1) << err;
  EXPECT_NE(err.find("[0x8400 ERR_VOLUME_READ_ONLY]"), std::string::npos) << err;
}

}  // namespace

// A creator may change the database itself (its own transaction nests in the create's): the
// create's add must not put back what the database held before the creator ran.
TEST_F(CreateTest, WhatTheCreatorWritesToTheDatabaseStays) {
  ASSERT_EQ(0, Create("music"));
  auto share = NewShare("photo", Volume1() + "/photo");
  TAVOSHARE_CREATOR creator = [](PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs) {
    // The folder is made first and the other share is changed after it, while the create is still
    // under way. A nonzero result from either step would make the create fail, so the ASSERT on it
    // covers the nested update as well.
    if (ShareCreateEntity(pShare, pArgs) != 0) return -1;
    PTAVOSHARE raw = nullptr;
    if (TAVOShareGet("music", &raw) != 0) return -1;
    tavo::SharePtr other(raw);
    VESKShareCommentSet(other.get(), "changed while photo was made");
    return TAVOShareUpdate(other.get());
  };
  ASSERT_EQ(0, TAVOShareCustomCreate(share.get(), creator, nullptr));
  // Both shares have to be looked at: photo shows that the create's own add was written, and the
  // comment of music that it did not undo the creator's update.
  EXPECT_TRUE(InDatabase("photo"));
  PTAVOSHARE raw = nullptr;
  ASSERT_EQ(0, TAVOShareGet("music", &raw));
  tavo::SharePtr music(raw);
  EXPECT_STREQ("changed while photo was made", music->comment);
}
