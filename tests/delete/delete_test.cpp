/* Share deletion: the batch codes, kept and removed data, the give-back, the one write per batch. */
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <tavo/btrfs.h>
#include <tavo/fault.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/kvfile.h>
#include <tavo/mount.h>
#include <tavo/nfs.h>
#include <tavo/services.h>
#include <tavo/snapdata.h>
#include <tavo/snapshot.h>
#include <tavo/standins.h>
#include <tavo/root.h>
#include <tavoshare.h>
#include <tavoshare/map.h>

#include "sandbox.h"
#include "share/share_delete_internal.h"

namespace fs = std::filesystem;

namespace {

// Deletes batches of shares through the library and checks the code of each item, the return
// value, the database, the folders, the side data and the logged events. Delete builds the name
// list, runs the batch and keeps the error, and the tests read the outcome through InDb, Forbidden
// and EventsOf. The fixture is a template, so the same helpers serve plain sandbox volumes and the
// tests that need real mounts. Tests that need a step to fail call TAVOShareCustomDelete with a
// remover of their own. Shares deleted with their data pass through "@tmp", so its content shows
// how far a batch got.
template <class Base>
class DeleteFixture : public Base {
 protected:
  /* Runs the batch; codes get one entry per name. */
  int Delete(const std::vector<const char *> &names, int removeData, std::vector<int> *codes = nullptr,
             std::vector<int> *pluginCodes = nullptr) {
    tavo::SzListPtr list(VESKCSzListAlloc(8));
    // The push takes the address of the pointer and can change it, so ownership leaves the smart
    // pointer while names are added and returns afterwards.
    VESKSZLIST *raw = list.release();
    for (const char *n : names) VESKCSzListPush(&raw, n);
    list.reset(raw);
    PVESKCMRESULT result = VESKCMResultAlloc();
    int rc = TAVOShareDelete(list.get(), removeData, &result);
    // Kept at once, because reading and freeing the result below could replace the error.
    lastError = VESKCErrGet();
    // Results go by position in the list of names. Codes are appended, so a test that passes the
    // same vector to two calls gets both sets in a row.
    for (size_t i = 0; i < names.size(); ++i) {
      if (codes) codes->push_back(VESKCMResultCoreErrorGet(result, static_cast<int>(i)));
      if (pluginCodes) pluginCodes->push_back(VESKCMResultPluginErrorGet(result, static_cast<int>(i)));
    }
    VESKCMResultFree(result);
    return rc;
  }
  bool InDb(const std::string &name) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(name.c_str(), &share) != 0) return false;
    TAVOShareFree(share);
    return true;
  }
  // Also false when the share does not exist, so a test that means "given back" has to check InDb
  // as well.
  bool Forbidden(const std::string &name) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(name.c_str(), &share) != 0) return false;
    // Frees the record on return, after the status has been read.
    tavo::SharePtr hold(share);
    return (share->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0;
  }
  std::vector<Json::Value> EventsOf(unsigned int id) {
    std::vector<Json::Value> out;
    // The base is a template parameter, and its members are found only through this->.
    for (const auto &e : this->Events()) {
      if (e["event"].asString() == Hex(id)) out.push_back(e);
    }
    return out;
  }
  static std::string Hex(unsigned int id) {
    // Two characters, eight digits and the closing null make 11 bytes, well within the buffer. The
    // text has the form in which events store their id, such as 0x11800D00.
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08X", id);
    return buf;
  }
  int lastError = 0;
};

using DeleteTest = DeleteFixture<tavotest::Sandbox>;
using DeleteMountTest = DeleteFixture<tavotest::LoopVolumes>;

TEST_F(DeleteTest, UnknownAndEmptyNamesAmongFoundOnes) {
  AddShareByHand("a");
  std::string record = InstallRecordingPlugin("share", "share_delete");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  std::vector<int> codes;
  // Returns 0 although two of the three items fail: one deleted share is enough, and the codes say
  // what happened to the rest.
  EXPECT_EQ(Delete({"", "nosuch", "a"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{ERR_INVALID_ARGUMENT, ERR_SHARE_NOT_FOUND, 0}));
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(fs::exists(Volume1() + "/a"));
  EXPECT_TRUE(LogHas("Fail to get share info: nosuch"));

  auto runs = PluginRuns(record);
  // One run before and one after the whole batch, not a pair for each share.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["action"].asString(), "PRE");
  EXPECT_EQ(runs[1]["action"].asString(), "POST");
  std::vector<std::string> pre, post;
  for (const auto &a : runs[0]["args"]) pre.push_back(a.asString());
  for (const auto &a : runs[1]["args"]) post.push_back(a.asString());
  // Only the item with a record is described, under its own number.
  EXPECT_EQ(pre, (std::vector<std::string>{"NITEMS=3", "CLEAN_DATA=1", "SHARE_NAME_3=a", "SHARE_PATH_3=" + Volume1() + "/a",
                                           "SHARE_STATUS_3=other", "SHARE_ENCRYPTION_3=no", "SHARE_OP_RESULT_3=0x2A00",
                                           "RESULT=0"}));
  // Position 6 follows from the argument list above: two batch values, then name, path, status and
  // encryption, then the result. It was 0x2A00 before the deletion and is 0 after it.
  EXPECT_EQ(post[6], "SHARE_OP_RESULT_3=0x0000");
  EXPECT_EQ(post[7], "RESULT=0");
}

/* A name given twice (in any letter case) deletes the share once and reports it for both. */
TEST_F(DeleteTest, NameGivenTwice) {
  AddShareByHand("a");
  std::vector<int> codes;
  // Letter case is ignored, so both names mean one share. The second must not come back as not
  // found once the first has been handled, and the event is logged once.
  EXPECT_EQ(Delete({"a", "A"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_FALSE(InDb("a"));
  EXPECT_EQ(EventsOf(0x11800D00).size(), 1u);
}

TEST_F(DeleteTest, OnlyUnknownNamesRunNoPlugin) {
  AddShareByHand("keep");
  std::string record = InstallRecordingPlugin("share", "share_delete");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  std::vector<int> codes;
  // Names that are not found do not make the call fail, even when nothing else is in the batch.
  // The caller has to read the codes.
  EXPECT_EQ(Delete({"x", "y"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{ERR_SHARE_NOT_FOUND, ERR_SHARE_NOT_FOUND}));
  EXPECT_TRUE(PluginRuns(record).empty());
  EXPECT_TRUE(InDb("keep"));
  EXPECT_FALSE(Forbidden("keep"));
}

TEST_F(DeleteTest, KeepDataAndLocationOutsideKeepTheFolder) {
  AddVolume("/volume2", 2, TAVO_LOC_OUTSIDE);
  AddShareByHand("kept");
  AddShareByHand("remote", "/volume2");
  tavotest::WriteText(Volume1() + "/kept/file", "data");
  tavotest::WriteText(Path("/volume2/remote/file"), "data");
  std::vector<int> codes;
  // Two ways to the same outcome: the first call asks to keep the data, the second asks to remove
  // it but the volume's location prevents that.
  EXPECT_EQ(Delete({"kept"}, 0, &codes), 0);
  EXPECT_EQ(Delete({"remote"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_FALSE(InDb("kept"));
  EXPECT_FALSE(InDb("remote"));
  EXPECT_TRUE(fs::exists(Volume1() + "/kept/file"));
  EXPECT_TRUE(fs::exists(Path("/volume2/remote/file")));
  // "@tmp" may be missing or empty; either shows that no folder was moved there.
  EXPECT_FALSE(fs::exists(Volume1() + "/@tmp") && !fs::is_empty(Volume1() + "/@tmp"));
  auto kept = EventsOf(0x11800D20);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["args"][0].asString(), "kept");
  EXPECT_EQ(kept[1]["args"][0].asString(), "remote");
  EXPECT_TRUE(EventsOf(0x11800D00).empty());
}

// The event says the data went only where there was data to remove.
TEST_F(DeleteTest, NoDataRemovedGivesTheDataKeptEvent) {
  AddShareByHand("gone");
  // Leaves an entry whose folder is gone. It must still be deletable, with code 0.
  fs::remove_all(Volume1() + "/gone");
  AddShareByHand("cluster", "/volume1", {{TAVO_SHARE_KEY_CLUSTER, "yes"}});
  std::vector<int> codes;
  EXPECT_EQ(Delete({"gone", "cluster"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_TRUE(EventsOf(0x11800D00).empty());
  auto kept = EventsOf(0x11800D20);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["args"][0].asString(), "gone");
  EXPECT_EQ(kept[1]["args"][0].asString(), "cluster");
}

/* Each rename into "@tmp" and the write of the database's entries and the right map happen once
 * per batch: the files are counted as they are replaced. */
class FileReplacements {
 public:
  // The files watched are replaced by renaming a finished file into place, so one IN_MOVED_TO
  // event stands for one complete write. The descriptor does not block, so that Take can end when
  // the queue is empty.
  explicit FileReplacements(const std::vector<std::string> &folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto &f : folders) inotify_add_watch(fd_, f.c_str(), IN_MOVED_TO);
  }
  ~FileReplacements() { close(fd_); }
  /* How often each name was renamed into place since the last call. */
  std::map<std::string, int> Take() {
    std::map<std::string, int> counts;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    // One read can return several events, and the queue can hold more than one buffer. Reading
    // goes on until nothing is left, when read returns -1.
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char *p = buf; p < buf + n;) {
        auto *e = reinterpret_cast<struct inotify_event *>(p);
        if (e->len) ++counts[e->name];
        // Records differ in length: len counts the name with its padding. The 14 characters of
        // "smb.share.conf" are padded to 16, so with the 16-byte header the next event starts 32
        // bytes on.
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return counts;
  }
 private:
  int fd_;
};

/* The data goes in the process, each folder with its extended-attribute folder, and a link a user
 * planted in a share is removed as itself: what it points at stays. The database and the right
 * map are each written once for the batch. */
TEST_F(DeleteTest, DataOfTwoSharesIsRemovedInOneWrite) {
  AddShareByHand("a");
  AddShareByHand("b");
  tavotest::WriteText(Path(TAVO_SHARE_RIGHT_MAP), "[a]\n\tpath=" + Volume1() + "/a\n[b]\n\tpath=x\n[c]\n\tpath=x\n");
  for (const char *name : {"a", "b"}) fs::create_directories(Volume1() + "/@eaDir/" + name);  // as used shares have
  const std::string outside = root + "/outside";
  tavotest::WriteText(outside + "/keep/file", "precious");
  // One link to a folder and one to a file at the top of the share, and further down a third to
  // the whole outside folder, so the removal meets links at more than one depth.
  fs::create_directory_symlink(outside + "/keep", Volume1() + "/a/dirlink");
  fs::create_symlink(outside + "/keep/file", Volume1() + "/a/filelink");
  fs::create_directories(Volume1() + "/b/deep/er");
  fs::create_directory_symlink(outside, Volume1() + "/b/deep/er/up");
  // A wrapper that records its calls and passes them on to the real rm. Its empty record below
  // proves that the library removed the data without starting that program.
  std::string rm = InstallStandIn("/bin/rm", "exec /bin/rm \"$@\"");
  // The watches start after the set-up has written its files, so those writes are not counted.
  FileReplacements writes({Path("/etc/samba"), Path("/usr/tavo/etc")});

  std::vector<int> codes;
  EXPECT_EQ(Delete({"a", "b"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  // The whole map is compared, so this also shows that no other file was renamed into either
  // folder.
  EXPECT_EQ(writes.Take(), (std::map<std::string, int>{{"share_right.map", 1}, {"smb.share.conf", 1}}));
  EXPECT_TRUE(StandInRuns(rm).empty());
  EXPECT_TRUE(fs::is_empty(Volume1() + "/@tmp"));
  EXPECT_FALSE(fs::exists(Volume1() + "/a"));
  // The identity kept beside the folder goes with it: a later share "a" must not inherit it.
  EXPECT_FALSE(fs::exists(Volume1() + "/@eaDir/a"));
  EXPECT_EQ(tavotest::ReadText(outside + "/keep/file"), "precious");
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(InDb("b"));
  const std::string map = tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP));
  EXPECT_EQ(map.find("[a]"), std::string::npos) << map;
  EXPECT_NE(map.find("[c]"), std::string::npos) << map;
  // The mark of the running deletion is gone too, so a later look at the system does not find "a"
  // half deleted.
  EXPECT_FALSE(fs::exists(Path("/usr/tavo/etc/.share_deleting/a")));
  auto events = EventsOf(0x11800D00);
  ASSERT_EQ(events.size(), 2u);
  // The event carries the kind of share first and its name second.
  EXPECT_EQ(events[0]["args"][0].asString(), "Normal shared");
  EXPECT_EQ(events[0]["args"][1].asString(), "a");
  EXPECT_EQ(events[0]["category"].asInt(), 2);
  EXPECT_EQ(events[0]["level"].asInt(), 1);

  // A batch that deletes nothing writes nothing.
  AddShareByHand("c");
  fs::create_directories(Volume1() + "/c/mnt");
  // A mount inside the folder is what makes the deletion of "c" fail.
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + Volume1() + "/c/mnt'"), 0);
  // Empties the queue, so the count below covers this batch alone.
  writes.Take();
  // Here -1, unlike a batch with unknown names alone: a share was found, its deletion failed, and
  // none succeeded.
  EXPECT_EQ(Delete({"c", "nosuch"}, 1), -1);
  tavotest::Sh("umount '" + Volume1() + "/c/mnt'");
  EXPECT_EQ(writes.Take(), (std::map<std::string, int>{}));
  EXPECT_TRUE(InDb("c"));
}

/* A locked encryption share goes with its lower folder, its key files and its ea folder. */
TEST_F(DeleteTest, EncryptionShareTakesItsKeysAlong) {
  // Writes the entry straight into the database. Nothing mounts the share, so it stays locked and
  // its data lies in the lower folder "@vault@".
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
      << "[vault]\n\tpath=" << Volume1() << "/vault\n\ttavo:status=0x3\n\ttavo:auto_decrypt=yes\n";
  tavotest::WriteText(Volume1() + "/@vault@/ECRYPTFS_FNEK_ENCRYPTED.x", "cipher");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("vault", &raw), 0);
  tavo::SharePtr vault(raw);
  char keyFile[4096], autoKey[4096];
  // The library is asked for both key file paths, so the test follows it if the layout changes.
  // The calls need the share's record, which is read before the deletion.
  ASSERT_EQ(TAVOShareEncKeyFileGet(vault.get(), keyFile, sizeof(keyFile)), 0);
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(vault.get(), autoKey, sizeof(autoKey)), 0);
  tavotest::WriteText(keyFile, "wrapped", 0600);
  tavotest::WriteText(autoKey, "wrapped", 0600);

  std::vector<int> codes;
  EXPECT_EQ(Delete({"vault"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0}));
  EXPECT_FALSE(fs::exists(keyFile));
  EXPECT_FALSE(fs::exists(autoKey));
  // The whole folder has to go, not just the key files in it.
  EXPECT_FALSE(fs::exists(Volume1() + "/@eaDir/vault"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@vault@"));
  EXPECT_TRUE(fs::is_empty(Volume1() + "/@tmp"));
  auto events = EventsOf(0x11800D00);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["args"][0].asString(), "Auto-mount encrypted shared");
}

/* Service settings that name the share, and its side files, go with it; others stay. */
TEST_F(DeleteTest, SideDataGoesWithTheShare) {
  tavotest::WriteText(Path("/etc.defaults/tavoinfo.conf"), "usbcopy=\"yes\"\nsdcopy=\"yes\"\nsupportNFS=\"yes\"\n");
  // One setting names the share and the other does not, so the checks below can tell a targeted
  // clean-up from one that clears both.
  ASSERT_EQ(VESKCINFOSetKeyValue("usbcopyfolder", "a"), 0);
  ASSERT_EQ(VESKCINFOSetKeyValue("sdcopyfolder", "other"), 0);
  ShareDeleteCopyTargetsForget();
  // Written in capitals on purpose: the share is called "a", and the setting must still be
  // recognised as its own.
  ASSERT_EQ(TAVOFTPAnonymousRootSet("A"), 0);
  ASSERT_EQ(TAVOFTPAnonymousChrootSet(1), 0);
  AddShareByHand("a");
  const std::string path = Volume1() + "/a";
  tavo::NFSRulePtr rule(TAVONFSRuleAlloc("*", "rw"));
  ASSERT_EQ(TAVONFSRuleExtSetAll(path.c_str(), rule.get()), 0);
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("a", &raw), 0);
  tavo::SharePtr share(raw);
  char attrFile[4096];
  ASSERT_EQ(ShareAttrConfigPathGet(share.get(), SHARE_ATTR_LOC_SYSTEM, attrFile, sizeof(attrFile)), 0);
  tavotest::WriteText(attrFile, "{}");
  // Sections are named by the share's path. The second one belongs to another path and must
  // survive.
  tavotest::WriteText(Path(TAVO_SNAP_CONFIG), "[" + path + "]\n\tschedule=daily\n[/else]\n\tschedule=weekly\n");

  EXPECT_EQ(Delete({"a"}, 1), 0);
  char buf[512] = "";
  // A result of 0 means that no value is left. The setting for the other folder gives its length,
  // which is above 0.
  EXPECT_EQ(VESKCINFOGetKeyValue("usbcopyfolder", buf, sizeof(buf)), 0) << buf;
  EXPECT_GT(VESKCINFOGetKeyValue("sdcopyfolder", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "other");
  ASSERT_EQ(TAVOFTPAnonymousRootGet(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(TAVOFTPAnonymousChrootGet(), 0);
  TAVONFSRULE *rules = nullptr;
  EXPECT_EQ(TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, path.c_str(), &rules), 0);
  TAVONFSRuleExtFree(rules);
  EXPECT_FALSE(fs::exists(attrFile));
  const std::string snap = tavotest::ReadText(Path(TAVO_SNAP_CONFIG));
  EXPECT_EQ(snap.find(path), std::string::npos) << snap;
  EXPECT_NE(snap.find("/else"), std::string::npos) << snap;
}

// A share that never had a UUID is deleted without one being made for it; one that had keeps
// nothing of it behind in the system folder.
TEST_F(DeleteTest, IdentityIsNotMadeForAShareBeingDeleted) {
  AddShareByHand("a");
  AddShareByHand("b");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("b", &raw), 0);
  tavo::SharePtr b(raw);
  char attrFile[4096];
  // The attribute file in the system location lies apart from the share's folder, so deleting the
  // folder would not take it along.
  ASSERT_EQ(ShareAttrConfigPathGet(b.get(), SHARE_ATTR_LOC_SYSTEM, attrFile, sizeof(attrFile)), 0);
  tavotest::WriteText(attrFile, "{}");

  // The data is kept here, which shows that the clean-up of the identity does not depend on the
  // removal of the data.
  EXPECT_EQ(Delete({"a", "b"}, 0), 0);
  EXPECT_FALSE(fs::exists(Volume1() + "/@eaDir/a/" SHARE_ATTR_FILE_NAME));
  EXPECT_TRUE(fs::exists(Volume1() + "/a")) << "the data was kept";
  EXPECT_FALSE(fs::exists(attrFile));
}

TEST_F(DeleteTest, FailedRemoverGivesTheShareBack) {
  AddShareByHand("a");
  AddShareByHand("b");
  tavo::SzListPtr list(VESKCSzListAlloc(2));
  VESKSZLIST *raw = list.release();
  VESKCSzListPush(&raw, "a");
  VESKCSzListPush(&raw, "b");
  list.reset(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  // A lambda without captures, as the library takes a plain function pointer. It fails for "a" and
  // reports success for "b" without touching its folder, which is enough for "b" to leave the
  // database.
  auto remover = [](PTAVOSHARE share, int, PVESKSZLIST *, void *) -> int {
    if (std::string(share->name) == "b") return 0;
    VESKCErrSetEx(ERR_MOVE_FAILED, "test", 1);
    return -1;
  };
  // Still 0, because "b" was deleted. The failure of "a" is in its own code.
  EXPECT_EQ(TAVOShareCustomDelete(list.get(), 1, &result, remover, nullptr), 0);
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 0), ERR_MOVE_FAILED);
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 1), 0);
  VESKCMResultFree(result);
  EXPECT_TRUE(InDb("a"));
  // The share is barred while its deletion runs. Giving it back must lift that, or it would stay
  // in the database but unusable.
  EXPECT_FALSE(Forbidden("a"));
  EXPECT_FALSE(InDb("b"));
  EXPECT_TRUE(LogHas("Failed to delete a [0x3A00 test:1]"));
}

TEST_F(DeleteTest, NoShareDeletedReportsTheRemoversErrorPastThePlugin) {
  AddShareByHand("a");
  // This plug-in fails in its run after the deletion, so two errors compete for the return.
  setenv("TAVO_TEST_RECORD", InstallRecordingPlugin("share", "share_delete", 1, "POST").c_str(), 1);
  tavo::SzListPtr list(VESKCSzListAlloc(1));
  VESKSZLIST *raw = list.release();
  VESKCSzListPush(&raw, "a");
  list.reset(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  auto remover = [](PTAVOSHARE, int, PVESKSZLIST *, void *) -> int {
    VESKCErrSetEx(ERR_UNMOUNT_FAILED, "test", 2);
    return -1;
  };
  EXPECT_EQ(TAVOShareCustomDelete(list.get(), 1, &result, remover, nullptr), -1);
  // The remover's error is the cause and must be the one reported. The plug-in's failure is just
  // logged.
  EXPECT_EQ(VESKCErrGet(), ERR_UNMOUNT_FAILED);
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 0), ERR_UNMOUNT_FAILED);
  VESKCMResultFree(result);
  EXPECT_TRUE(LogHas("Fail to execute share plugin (POST)"));
  EXPECT_FALSE(Forbidden("a"));
}

TEST_F(DeleteTest, FailedFinalWriteReportsEveryItemPending) {
  AddShareByHand("a");
  tavo::SzListPtr list(VESKCSzListAlloc(1));
  VESKSZLIST *raw = list.release();
  VESKCSzListPush(&raw, "a");
  list.reset(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  // The remover takes the database's folder away, so no later write can succeed.
  static std::string samba;
  // Assigned on each run, since the remover cannot capture and an initialiser of the static would
  // run once per process.
  samba = Path("/etc/samba");
  auto remover = [](PTAVOSHARE, int, PVESKSZLIST *, void *) -> int {
    // A plain file in place of the folder makes each later open below that path fail, for root as
    // well, which a change of permissions would not do.
    fs::rename(samba, samba + ".away");
    tavotest::WriteText(samba, "not a folder");
    return 0;
  };
  EXPECT_EQ(TAVOShareCustomDelete(list.get(), 1, &result, remover, nullptr), -1);
  // The remover returned 0 for this item, yet its code is an error: without the final write the
  // entry is not deleted.
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 0), ERR_OPERATION_FAILED);
  VESKCMResultFree(result);
  // Either message will do; it depends on whether opening or writing the database fails first.
  EXPECT_TRUE(LogHas("Fail to dump share database.") || LogHas("Connot open the database."));
}

/* Data that cannot be removed from "@tmp" (something was mounted into it meanwhile) leaves the
 * shares deleted; the items whose folders stay carry 0x3900 as their plug-in code, and the
 * removal does not reach into the mount. */
TEST_F(DeleteTest, FailedRemovalMarksTheMovedItems) {
  AddVolume("/volume2", 2, TAVO_LOC_OUTSIDE);
  AddShareByHand("a");
  AddShareByHand("remote", "/volume2");
  // Static, so that the remover can hand the path back without a capture.
  static std::string mounted;
  mounted.clear();
  auto remover = [](PTAVOSHARE share, int removeData, PVESKSZLIST *moved, void *) -> int {
    // ShareDeleteEntity appends each folder it moves. Comparing the counts tells whether this
    // share had anything moved; "remote" lies outside and adds nothing.
    size_t before = VESKCSzListCount(*moved);
    if (ShareDeleteEntity(share, removeData, moved, nullptr) != 0) return -1;
    if (VESKCSzListCount(*moved) == before) return 0;
    // The count before the call is the index of the first new entry, which is the share's folder
    // at its new place in "@tmp".
    mounted = std::string(VESKCSzListGet(*moved, before)) + "/mnt";
    fs::create_directories(mounted);
    // The mount comes after the move, since one present earlier would have stopped the deletion of
    // the share itself.
    if (tavotest::Sh("mount -t tmpfs none '" + mounted + "'") != 0) return -1;
    tavotest::WriteText(mounted + "/file", "not ours");
    return 0;
  };
  tavo::SzListPtr list(VESKCSzListAlloc(2));
  VESKSZLIST *raw = list.release();
  VESKCSzListPush(&raw, "a");
  VESKCSzListPush(&raw, "remote");
  list.reset(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  EXPECT_EQ(TAVOShareCustomDelete(list.get(), 1, &result, remover, nullptr), 0);
  // The call returns 0 because the shares are gone from the database, but still sets an error, so
  // leftover data can be noticed.
  EXPECT_EQ(VESKCErrGet(), ERR_REMOVE_FAILED);
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 0), 0);
  EXPECT_EQ(VESKCMResultCoreErrorGet(result, 1), 0);
  // The core code stays 0 and the plug-in code carries the failed removal. "remote" had nothing in
  // "@tmp" and gets neither.
  EXPECT_EQ(VESKCMResultPluginErrorGet(result, 0), ERR_REMOVE_FAILED);
  EXPECT_EQ(VESKCMResultPluginErrorGet(result, 1), 0);
  VESKCMResultFree(result);
  ASSERT_FALSE(mounted.empty());
  // Read before the unmount, as the file lives in the mounted file system and disappears with it.
  EXPECT_EQ(tavotest::ReadText(mounted + "/file"), "not ours");
  tavotest::Sh("umount '" + mounted + "'");
  EXPECT_TRUE(LogHas("Remove shares failed."));
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(InDb("remote"));
  EXPECT_FALSE(fs::is_empty(Volume1() + "/@tmp"));
}

/* A delete whose one write of the database fails has deleted no entry; what it had moved into
 * "@tmp" stays there, and once its process is gone `tavoshare check --repair` finishes the
 * deletion. */
TEST_F(DeleteTest, FailedWriteLeavesWhatCheckFinishes) {
  for (const char *name : {"a", "b"}) {
    AddShareByHand(name);
    fs::create_directories(Volume1() + "/@eaDir/" + name);  // the folder beside, as a used share has
  }
  AddShareByHand("keep");
  // A child runs the failing delete, for two reasons: the armed fault stays out of this process,
  // and the repair needs the deleting process to be gone.
  pid_t child = fork();
  if (child == 0) {
    TAVOFaultArm("TAVOShareDBDump", 1);
    std::vector<int> codes;
    int rc = Delete({"a", "b"}, 1, &codes);
    // Leaves at once, without the fixture's clean-up, which would remove the sandbox under the
    // parent. A failed expectation in the child would not reach the parent, so the outcome travels
    // as the exit status.
    _exit(rc == -1 && codes == std::vector<int>{ERR_OPERATION_FAILED, ERR_OPERATION_FAILED} ? 0 : 1);
  }
  int status = 0;
  // Waiting also removes the ended child from the process table, so its id no longer names a
  // process when the check runs.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(InDb("a"));
  EXPECT_TRUE(InDb("b"));
  EXPECT_TRUE(LogHas("Fail to dump share database."));
  EXPECT_TRUE(EventsOf(0x11800D00).empty());
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(Volume1() + "/@tmp")) left.push_back(e.path().filename().string());
  // Sorting puts the two entries of "a" at 0 and 1 and those of "b" at 2 and 3, whatever order the
  // folder is read in.
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 4u);  // each folder with its extended-attribute folder
  // rfind with position 0 tests for a prefix: 0 means that the name starts with "a.".
  EXPECT_EQ(left[0].rfind("a.", 0), 0u);
  EXPECT_EQ(left[2].rfind("b.", 0), 0u);

  std::string out;
  EXPECT_EQ(RunCli({"check", "--repair"}, &out), 0) << out;
  EXPECT_NE(out.find("half-deleted a"), std::string::npos) << out;
  EXPECT_NE(out.find("half-deleted b"), std::string::npos) << out;
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(InDb("b"));
  // The repair takes the two half-deleted shares and leaves the one that was not in the batch.
  EXPECT_TRUE(InDb("keep"));
  EXPECT_TRUE(fs::is_empty(Volume1() + "/@tmp"));
  EXPECT_EQ(RunCli({"check"}, &out), 0) << out;
}

TEST_F(DeleteTest, NullArguments) {
  PVESKCMRESULT result = VESKCMResultAlloc();
  EXPECT_EQ(TAVOShareDelete(nullptr, 1, &result), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  tavo::SzListPtr list(VESKCSzListAlloc(1));
  // The list is valid here, so the missing remover alone must cause the refusal.
  EXPECT_EQ(TAVOShareCustomDelete(list.get(), 1, &result, nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  VESKCMResultFree(result);
}

/* A bind mount below a share folder stops its deletion after the side data is gone. */
TEST_F(DeleteMountTest, MountBelowTheFolderGivesTheShareBack) {
  AddShareByHand("docker");
  const std::string share = Volume1() + "/docker";
  const std::string src = root + "/elsewhere";
  fs::create_directories(src);
  fs::create_directories(share + "/mnt");
  ASSERT_EQ(tavotest::Sh("mount --bind '" + src + "' '" + share + "/mnt'"), 0);
  // Unmounts when the test ends, also after a failed ASSERT, so the mount is gone before the
  // sandbox is taken down.
  struct Unmount {
    std::string path;
    ~Unmount() { tavotest::Sh("umount -l '" + path + "'"); }
  } unmount{share + "/mnt"};
  const std::string map = Path("/usr/tavo/etc/share_right.map");
  tavotest::WriteText(map, "[docker]\n\tpath=" + share + "\n[other]\n\tpath=/x\n");
  fs::create_directories(Path("/var/services"));
  fs::create_directory_symlink(share, Path("/var/services/docker"));

  std::vector<int> codes;
  EXPECT_EQ(Delete({"docker"}, 1, &codes), -1);
  // The mount is found before any data is moved, so the folder and the mount point inside it are
  // still there.
  EXPECT_EQ(codes, (std::vector<int>{ERR_MOUNT_POINT}));
  EXPECT_EQ(lastError, ERR_MOUNT_POINT);
  EXPECT_TRUE(InDb("docker"));
  EXPECT_FALSE(Forbidden("docker"));
  EXPECT_TRUE(fs::exists(share + "/mnt"));
  // Side data removed before the remover ran stays removed; the right-map section goes with the
  // entry only, so the share given back keeps it.
  auto section = [&](const char *name) {
    VESKSZHASH *raw = nullptr;
    // The result is the number of keys found, so a value above 0 means that the section is still
    // in the file.
    int n = VESKCFileGetSection(map.c_str(), name, &raw);
    tavo::SzHashPtr hold(raw);
    return n;
  };
  EXPECT_GT(section("docker"), 0);
  EXPECT_GT(section("other"), 0);
  // This link is side data, removed before the mount was noticed, and it is not put back.
  EXPECT_FALSE(fs::is_symlink(Path("/var/services/docker")));
  EXPECT_TRUE(LogHas("Failed to check mount points under " + share));
}

/* On btrfs a share subvolume goes through the snapshot module, its snapshots with it. */
// A full volume is exactly when an administrator deletes a share to free space; there is no
// room left even for "@tmp".
TEST_F(DeleteMountTest, DeletionWorksOnAFullVolume) {
  ASSERT_TRUE(MountLoop("/volume2", "ext4", 128));
  const std::string volume = Path("/volume2");
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  VESKShareNameSet(share.get(), "big");
  VESKSharePathSet(share.get(), (volume + "/big").c_str());
  ASSERT_EQ(TAVOShareCreate(share.get(), nullptr), 0) << std::hex << VESKCErrGet();
  char uuid[SHARE_UUID_LENGTH + 1];
  // Asking for the UUID creates the identity folder beside the share, so the deletion has that to
  // remove as well.
  ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0);
  // Fill every block, the reserved ones too (root may use them), down to the last one.
  tavotest::Sh("dd if=/dev/zero of='" + volume + "/big/fill' bs=1M 2>/dev/null; "
               "for i in $(seq 1 20000); do echo x > '" + volume + "/big/f'$i || break; done 2>/dev/null; sync");
  // A new folder needs a block of its own, so the failing mkdir proves that none is left. A
  // deletion that first had to create "@tmp" would fail in the same way.
  ASSERT_NE(mkdir((volume + "/probe").c_str(), 0755), 0) << "the volume is not full";
  std::vector<int> codes;
  EXPECT_EQ(Delete({"big"}, 1, &codes), 0) << std::hex << lastError;
  EXPECT_EQ(codes, (std::vector<int>{0}));
  EXPECT_FALSE(InDb("big"));
  EXPECT_FALSE(fs::exists(volume + "/big"));
  EXPECT_FALSE(fs::exists(volume + "/@eaDir/big"));
}

TEST_F(DeleteMountTest, SubvolumeIsDeletedWithItsSnapshots) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  const std::string share = Path("/volume2/sv");
  ASSERT_EQ(TAVOBtrfsCreateSubVol(share.c_str()), 0);
  tavotest::WriteText(share + "/file", "data");
  fs::create_directories(Path("/volume2/@sharesnap/sv"));
  ASSERT_EQ(TAVOBtrfsSnapshotTake(share.c_str(), Path("/volume2/@sharesnap/sv/snap1").c_str(), 1), 0);
  // The subvolume was made directly, so its entry is added by hand.
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app) << "[sv]\n\tpath=" << share << "\n";
  std::string rm = InstallStandIn("/bin/rm", "exec /bin/rm \"$@\"");

  std::vector<int> codes;
  EXPECT_EQ(Delete({"sv"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0}));
  EXPECT_FALSE(fs::exists(share));
  EXPECT_FALSE(fs::exists(Path("/volume2/@sharesnap/sv")));
  // The subvolume is deleted in place, so "@tmp" is not even created.
  EXPECT_FALSE(fs::exists(Path("/volume2/@tmp")));
  EXPECT_TRUE(StandInRuns(rm).empty());
  EXPECT_FALSE(InDb("sv"));
}

/* The remover's own unmounts: an unlocked encryption share and a share bound for snapshot
 * browsing are taken off their mounts and go in one batch. */
TEST_F(DeleteMountTest, MountsOfTheShareItselfAreTakenAway) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
      << "[vault]\n\tpath=" << Volume1() << "/vault\n\ttavo:status=0x3\n\ttavo:key_length=32\n";
  fs::create_directories(Volume1() + "/@vault@");
  // Mounts the lower folder at "/vault", so the deletion starts from an unlocked share with its
  // own mount in the way.
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
  const std::string sv = Path("/volume2/sv");
  ASSERT_EQ(TAVOBtrfsCreateSubVol(sv.c_str()), 0);
  fs::create_directories(Path("/volume2/@sharesnap/sv"));
  ASSERT_EQ(TAVOBtrfsSnapshotTake(sv.c_str(), Path("/volume2/@sharesnap/sv/snap1").c_str(), 1), 0);
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app) << "[sv]\n\tpath=" << sv << "\n";
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("sv", &raw), 0);
  tavo::SharePtr share(raw);
  // Binds the snapshots below the share at "#snapshot". Unlike a foreign mount, this one must not
  // stop the deletion.
  ASSERT_EQ(TAVOShareSnapBind(share.get()), 0) << VESKCErrName(VESKCErrGet());
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      // A lazy unmount with its errors hidden: after a successful test both mounts are already
      // gone.
      for (const auto &p : paths) tavotest::Sh("umount -l '" + p + "' 2>/dev/null");
    }
  } unmount{{Volume1() + "/vault", sv + "/#snapshot"}};
  // Both mounts are confirmed first. Otherwise the checks after the deletion would pass even if
  // nothing had been mounted.
  ASSERT_EQ(TAVOMountIsMounted((Volume1() + "/vault").c_str()), 1);
  ASSERT_EQ(TAVOMountIsMounted((sv + "/#snapshot").c_str()), 1);

  std::vector<int> codes;
  EXPECT_EQ(Delete({"vault", "sv"}, 1, &codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_FALSE(InDb("vault"));
  EXPECT_FALSE(InDb("sv"));
  EXPECT_EQ(TAVOMountIsMounted((Volume1() + "/vault").c_str()), 0);
  EXPECT_FALSE(fs::exists(Volume1() + "/@vault@"));
  EXPECT_FALSE(fs::exists(sv));
  EXPECT_FALSE(fs::exists(Path("/volume2/@sharesnap/sv")));
}

}  // namespace
