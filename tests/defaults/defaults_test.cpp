// Default ACLs, default share records, the default share creation and the external defaults.
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tavo/acl.h>
#include <tavo/directory.h>
#include <tavo/numbers.h>
#include <tavo/services.h>
#include <tavo/usbdev.h>
#include <tavo/user.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;
using tavotest::ReadText;
using tavotest::WriteText;

namespace {

// Checks what a share gets when the caller chooses nothing: its ACL, its record, its comment, and
// the permissions kept for external devices. The fixture's helpers turn the library's C results
// into values that compare easily: DefaultAcl passes the ACL through Entries into a list of Entry,
// and Default hands back an owned share record. Tests first add the groups, volumes and settings
// files that the defaults depend on, then call the library. Failing calls return -1 and leave
// their reason in VESKCErrGet, which is read before another library call can replace it. The last
// test reaches the same defaults through the command line.
struct Entry {
  int tag, id, permission;
  bool operator==(const Entry &o) const { return tag == o.tag && id == o.id && permission == o.permission; }
};

// Copies the entries in list order, so the comparisons in the tests check the order as well as the
// content.
std::vector<Entry> Entries(const TAVOACL *acl) {
  std::vector<Entry> out;
  for (const TAVOACE *e = acl->pHead; e; e = e->next) {
    // The inherit and allow values are the same for each default entry. Checking them here keeps
    // them out of the expected tables.
    EXPECT_EQ(6, e->inherit);
    EXPECT_EQ(1, e->allow);
    out.push_back({e->tag, e->id, e->permission});
  }
  return out;
}

class DefaultsTest : public tavotest::Sandbox {
 protected:
  // Looks the id up at run time, so that expectations do not depend on the number the sandbox gave
  // the group. An unknown group fails the test and yields 0.
  int Gid(const std::string &group) {
    gid_t gid = 0;
    EXPECT_EQ(0, TAVOGroupGetGID(group.c_str(), &gid)) << group;
    return static_cast<int>(gid);
  }
  // Without a result pointer the call must succeed. With one, the code is handed to the caller
  // unchecked, which is how a test looks at a refusal.
  std::vector<Entry> DefaultAcl(const std::string &name, int mode, int *result = nullptr) {
    tavo::AclPtr acl(TAVOACLAlloc(0));
    int rc = TAVOShareDefaultAclGet(name.c_str(), acl.get(), mode);
    if (result) *result = rc;
    else EXPECT_EQ(0, rc) << name;
    return Entries(acl.get());
  }
  tavo::SharePtr Default(const std::string &name, const std::string &path, int noAcl = 0, const char *device = nullptr) {
    // The structure borrows the text of name and path, so both strings must live until the call
    // below returns. They do, as the caller holds them.
    SHARE_DEFAULT_INFO info = {name.c_str(), path.c_str(), device, noAcl};
    PTAVOSHARE raw = nullptr;
    EXPECT_EQ(0, TAVOShareDefaultGet(&info, &raw)) << name;
    return tavo::SharePtr(raw);
  }
  // Maps a null field to "", so an expected "" accepts both an unset and an empty field.
  static std::string Str(const char *sz) { return sz ? sz : ""; }
};

TEST_F(DefaultsTest, DefaultAclTables) {
  const int admins = Gid("administrators");
  const Entry adminRw{TAVOSDK_ACL_ID_GROUP, admins, TAVO_ACL_PERM_RW};
  const Entry everyone{TAVOSDK_ACL_ID_EVERYONE, -1, 1}, owner{TAVOSDK_ACL_ID_OWNER, -1, 8191};
  const Entry webUser{TAVOSDK_ACL_ID_USER, 1023, 117}, webGroup{TAVOSDK_ACL_ID_GROUP, 1023, 117};
  // The rows come in pairs to show the mode: 1 puts the administrators entry in front, 0 leaves it
  // out. "music" has no entries of its own, so mode 0 gives an empty list. The mixed spellings
  // "Homes" and "WEB_packages" show that letter case does not matter.
  struct Case {
    std::string name;
    int mode;
    std::vector<Entry> entries;
  } cases[] = {
      {"Homes", 1, {adminRw, everyone, owner}},
      {"homes", 0, {everyone, owner}},
      {"web", 1, {adminRw, webUser, webGroup}},
      {"WEB_packages", 0, {webUser, webGroup}},
      {"music", 1, {adminRw}},
      {"music", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(c.mode));
    EXPECT_EQ(c.entries, DefaultAcl(c.name, c.mode));
  }
  int rc = 0;
  // Passing rc turns off the helper's own check for success, since this name is expected to be
  // refused.
  DefaultAcl("SURVEILLANCE", 1, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(ERR_ACL_NOT_SUPPORTED, VESKCErrGet());
  EXPECT_EQ(-1, TAVOShareDefaultAclGet(nullptr, nullptr, 1));
  // The log text is matched letter by letter, spelling included, so a change of the message must
  // be made here too.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szShare)=[0]"));
}

TEST_F(DefaultsTest, DirectoryAdministratorGroups) {
  AddGroup("domain admins", 2001);
  AddGroup("it", 2002);
  AddGroup("administrators@corp.example", 2003);
  // The value is split at commas and not at spaces, or "domain admins" would be lost. "admin" has
  // no @ and is a user; "nosuch" and "spaced" are not groups here. That leaves two names which can
  // give an entry.
  WriteText(Path("/etc/samba/smb.conf"), "[global]\n\tadmin users = @domain admins,admin,@it,@nosuch, @spaced\n");
  const int admins = Gid("administrators");
  // Not joined: the domain's groups do not count.
  EXPECT_EQ((std::vector<Entry>{{4, admins, 2047}}), DefaultAcl("data", 1));
  ASSERT_EQ(0, TAVOWinsJoinedSet(1));
  // Once joined, the two groups follow the administrators entry in the order in which the setting
  // names them.
  EXPECT_EQ((std::vector<Entry>{{4, admins, 2047}, {4, 2001, 2047}, {4, 2002, 2047}}), DefaultAcl("data", 1));
  // Binding to the directory comes on top of the join: its administrators group, named with the
  // domain after the @, is added behind the others.
  ASSERT_EQ(0, TAVOLDAPBindSet(1, "corp.example"));
  EXPECT_EQ((std::vector<Entry>{{4, admins, 2047}, {4, 2001, 2047}, {4, 2002, 2047}, {4, 2003, 2047}}),
            DefaultAcl("data", 1));
}

TEST_F(DefaultsTest, DefaultAclSetWritesOntoTheFolder) {
  // Just the lower folder exists, as for a locked encrypted share. The ACL must therefore land on
  // "@vault@", though the record's path says "/vault".
  fs::create_directories(Volume1() + "/@vault@");
  tavo::SharePtr vault(TAVOShareAlloc(nullptr));
  VESKShareNameSet(vault.get(), "vault");
  VESKSharePathSet(vault.get(), (Volume1() + "/vault").c_str());
  VESKShareIsEncryptionSet(vault.get(), 1);
  ASSERT_EQ(0, TAVOShareDefaultAclSet(vault.get()));
  PTAVOACL raw = nullptr;
  ASSERT_EQ(0, TAVOACLGet((Volume1() + "/@vault@").c_str(), -1, TAVO_ACL_GET_STORED, &raw));
  tavo::AclPtr acl(raw);
  EXPECT_EQ(1, acl->count);

  fs::create_directories(Volume1() + "/surveillance");
  tavo::SharePtr surv(TAVOShareAlloc(nullptr));
  VESKShareNameSet(surv.get(), "surveillance");
  VESKSharePathSet(surv.get(), (Volume1() + "/surveillance").c_str());
  // The name alone causes the refusal, since this volume does support ACLs. The check after it
  // makes sure that nothing was stored on the folder.
  EXPECT_EQ(-1, TAVOShareDefaultAclSet(surv.get()));
  EXPECT_EQ(ERR_ACL_NOT_SUPPORTED, VESKCErrGet());
  EXPECT_NE(0, TAVOACLGet((Volume1() + "/surveillance").c_str(), -1, TAVO_ACL_GET_STORED, &raw));

  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, true, /*acl=*/false);
  fs::create_directories(Path("/volume2/plain"));
  tavo::SharePtr plain(TAVOShareAlloc(nullptr));
  VESKShareNameSet(plain.get(), "plain");
  VESKSharePathSet(plain.get(), Path("/volume2/plain").c_str());
  // The same error as for "surveillance", but here because of the volume. The log line below tells
  // the two cases apart.
  EXPECT_EQ(-1, TAVOShareDefaultAclSet(plain.get()));
  EXPECT_EQ(ERR_ACL_NOT_SUPPORTED, VESKCErrGet());
  EXPECT_TRUE(LogHas("Failed to check ACL support, errno: "));
}

TEST_F(DefaultsTest, DefaultRecords) {
  // Three volumes without ACL support, where the default permission has to go into the share's
  // user lists. They differ in location and file system, and both change the list that is filled.
  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, true, /*acl=*/false);
  AddVolume("/volumeUSB1/usbshare1", TAVO_FSTYPE_NTFS, TAVO_LOC_USB_VOLUME, true, false);
  AddVolume("/volumeUSB2/usbshare1", TAVO_FSTYPE_EXT4, TAVO_LOC_USB_VOLUME, true, false);

  auto homes = Default("homes", Volume1() + "/homes");
  EXPECT_EQ("user home", Str(homes->comment));
  EXPECT_EQ("yes", Str(VESKShareFieldGet(homes.get(), "browseable")));
  int acl = 0;
  VESKShareACLStatusGet(homes.get(), &acl);
  EXPECT_EQ(1, acl);  // volume1 supports ACLs
  // With ACLs in use, the permission is in the folder's ACL and the write list stays empty.
  EXPECT_EQ("", Str(homes->writeList));

  auto pub = Default("public", Volume1() + "/public", /*noAcl=*/1);
  EXPECT_EQ("System default shared folder", Str(pub->comment));
  // The variable still holds 1 from "homes", so reading 0 proves that the call wrote it. The noAcl
  // argument wins over a volume that does support ACLs.
  VESKShareACLStatusGet(pub.get(), &acl);
  EXPECT_EQ(0, acl);

  auto internal = Default("data", Path("/volume2/data"));
  EXPECT_EQ("admin,@administrators", Str(internal->writeList));
  EXPECT_EQ("", Str(internal->readList));
  EXPECT_EQ("", Str(internal->denyList));

  auto surv = Default("surveillance", Volume1() + "/surveillance");
  // This share gets the administrators in its read list even on a volume with ACLs, where "homes"
  // had empty lists.
  EXPECT_EQ("admin,@administrators", Str(surv->readList));

  auto ntfs = Default("usbshare1", Path("/volumeUSB1/usbshare1/usbshare1"));
  // On NTFS the default gives "admin" reading and nobody writing, while the ext4 device below gets
  // a write list for the administrators.
  EXPECT_EQ("admin", Str(ntfs->readList));
  EXPECT_EQ("", Str(ntfs->writeList));
  EXPECT_EQ("", Str(ntfs->comment));  // a USB volume without device information

  auto ext = Default("usbshare2", Path("/volumeUSB2/usbshare1/usbshare2"));
  EXPECT_EQ("@administrators", Str(ext->writeList));

  // Media folders are indexed from the start; other shares are not.
  EXPECT_TRUE(Default("music", Volume1() + "/music")->status & TAVO_SHARE_STATUS_INDEXED);
  EXPECT_FALSE(internal->status & TAVO_SHARE_STATUS_INDEXED);

  SHARE_DEFAULT_INFO bad = {nullptr, "/x", nullptr, 0};
  PTAVOSHARE raw = nullptr;
  EXPECT_EQ(-1, TAVOShareDefaultGet(&bad, &raw));
}

TEST_F(DefaultsTest, DefaultComments) {
  AddVolume("/volumeUSB1/usbshare1", TAVO_FSTYPE_EXT4, TAVO_LOC_USB_VOLUME, true, false);
  // Longer than a comment may be: the 200 characters come back cut to 127 in the "usbshare2" row.
  std::string longName(200, 'n');
  WriteText(Path(TAVO_USBDEV_CONF), "[sdq]\n\tname=Pocket Disk\n[sdr]\n\tname=" + longName + "\n");
  const std::string usb = Path("/volumeUSB1/usbshare1");
  // The device picks the section of the file written above, so "sdq" gives "Pocket Disk". Where
  // none matches, the path decides: "usbshare3" on a USB volume stays empty, while "usbshare4" on
  // an internal volume gets "USB Disk".
  struct Case {
    std::string name, path;
    const char *device;
    std::string comment;
  } cases[] = {
      {"HOMES", Volume1() + "/HOMES", nullptr, "user home"},
      {"public", Volume1() + "/public", nullptr, "System default shared folder"},
      {"Surveillance", Volume1() + "/Surveillance", nullptr, "System default shared folder"},
      {"usbshare1", usb + "/usbshare1", "sdq", "Pocket Disk"},
      {"usbshare2", usb + "/usbshare2", "sdr", std::string(127, 'n')},
      {"usbshare3", usb + "/usbshare3", "nosuch", ""},  // a USB volume holding shares
      {"usbshare4", Volume1() + "/usbshare4", nullptr, "USB Disk"},
      {"satashare1", Volume1() + "/satashare1", nullptr, "SATA Disk"},
      {"music", Volume1() + "/music", nullptr, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.comment, Str(Default(c.name, c.path, 1, c.device)->comment));
  }
}

/* The name classes behind the defaults; an encrypted share's lower folder is no system folder
 * (restore from disk adopts it), the fsck folder of ext volumes is. */
TEST(ShareNameClasses, Table) {
  // The whole value is compared, so a row with 0 means that the name is in no class. "@vault@"
  // passes because the part between the signs is an ordinary name. An empty part, a further @, a
  // slash or a reserved name such as "lost+found" between them keeps the name reserved.
  struct Case {
    const char *name;
    int flags;
  } cases[] = {
      {"public", TAVO_SHARE_NAME_SYSTEM_DEFAULT}, {"Surveillance", TAVO_SHARE_NAME_SYSTEM_DEFAULT},
      {"usbshare1", TAVO_SHARE_NAME_USB},         {"satashare2", TAVO_SHARE_NAME_SATA},
      {"music", 0},                               {"@vault@", 0},
      {"@eaDir", TAVO_SHARE_NAME_RESERVED},       {"@x@y@", TAVO_SHARE_NAME_RESERVED},
      {"@@", TAVO_SHARE_NAME_RESERVED},           {"@a/b@", TAVO_SHARE_NAME_RESERVED},
      {"#recycle", TAVO_SHARE_NAME_RESERVED},     {"..", TAVO_SHARE_NAME_RESERVED},
      {"lost+found", TAVO_SHARE_NAME_RESERVED},   {"@lost+found@", TAVO_SHARE_NAME_RESERVED},
      {"@#recycle@", TAVO_SHARE_NAME_RESERVED},   {"", 0},
      {"printers", TAVO_SHARE_NAME_RESERVED},     {"IPC$", TAVO_SHARE_NAME_RESERVED},
      {"@global@", TAVO_SHARE_NAME_RESERVED},
  };
  for (const auto &c : cases) EXPECT_EQ(c.flags, ShareNameCheck(c.name)) << c.name;
}

TEST_F(DefaultsTest, ExternalDefaultMap) {
  // All three must be null before the call, as the second call below shows by being refused.
  char *na = nullptr, *rw = nullptr, *ro = nullptr;
  ASSERT_EQ(0, TAVOShareAllocExternalDefaultPermissionStr(&na, &rw, &ro));
  EXPECT_STREQ("", na);
  EXPECT_STREQ("@administrators", rw);
  EXPECT_STREQ("", ro);
  // A pointer that already holds a string is refused and left alone.
  char *before = ro;
  // The pointers still hold the strings of the first call. Accepting them would lose those
  // strings, which the caller has to free.
  EXPECT_EQ(-1, TAVOShareAllocExternalDefaultPermissionStr(&na, &rw, &ro));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  EXPECT_EQ(before, ro);
  free(na);
  free(rw);
  free(ro);

  ASSERT_EQ(0, TAVOShareSetExternalDefaultPermissionStr("guest", "admin,nosuch,@administrators", ""));
  EXPECT_NE(std::string::npos, ReadText(Path(TAVO_EXTERNAL_DEFAULT_MAP)).find("[external]"));
  ASSERT_EQ(0, TAVOShareSetExternalDefaultPermissionStr("guest", "admin,nosuch,@administrators", "guest"));
  // Set back to null after the frees, or the next call would refuse them as already filled.
  na = rw = ro = nullptr;
  ASSERT_EQ(0, TAVOShareAllocExternalDefaultPermissionStr(&na, &rw, &ro));
  EXPECT_STREQ("guest", na);
  EXPECT_STREQ("admin,@administrators", rw);  // unknown names are dropped on reading
  EXPECT_STREQ("guest", ro);
  free(na);
  free(rw);
  free(ro);

  // A value that would add a key or a section is refused.
  EXPECT_EQ(-1, TAVOShareSetExternalDefaultPermissionStr("x\n[evil]", "", ""));
  // Reads the file itself, to show that no part of the refused value reached it.
  EXPECT_EQ(std::string::npos, ReadText(Path(TAVO_EXTERNAL_DEFAULT_MAP)).find("evil"));
  EXPECT_EQ(-1, TAVOShareSetExternalDefaultPermissionStr(nullptr, "", ""));
}

TEST_F(DefaultsTest, DefaultShareCreation) {
  ASSERT_EQ(0, TAVOShareDefaultShareCreate("homes", (Volume1() + "/homes").c_str(), nullptr)) << std::hex << VESKCErrGet();
  PTAVOSHARE raw = nullptr;
  ASSERT_EQ(0, TAVOShareGet("homes", &raw));
  tavo::SharePtr homes(raw);
  EXPECT_STREQ("user home", homes->comment);
  PTAVOACL acl = nullptr;
  ASSERT_EQ(0, TAVOACLGet((Volume1() + "/homes").c_str(), -1, TAVO_ACL_GET_STORED, &acl));
  // The administrators, everyone and owner entries, as in the "Homes" row of the table for mode 1.
  EXPECT_EQ(3, acl->count);
  TAVOACLFree(acl);
  // The share now exists, so a second creation must be refused and not treated as done.
  EXPECT_EQ(-1, TAVOShareDefaultShareCreate("homes", (Volume1() + "/homes").c_str(), nullptr));
  EXPECT_EQ(ERR_SHARE_EXISTS, VESKCErrGet());
  EXPECT_EQ(-1, TAVOShareDefaultShareCreate(nullptr, "/x", nullptr));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
}

TEST_F(DefaultsTest, CommandLine) {
  std::string out, err;
  ASSERT_EQ(0, RunCli({"create-default", "public", "--volume", "/volume1"}, &out, &err)) << err;
  PTAVOSHARE raw = nullptr;
  ASSERT_EQ(0, TAVOShareGet("public", &raw));
  tavo::SharePtr pub(raw);
  EXPECT_STREQ("System default shared folder", pub->comment);

  ASSERT_EQ(0, RunCli({"external-defaults"}, &out, &err)) << err;
  EXPECT_NE(std::string::npos, out.find("write list: @administrators")) << out;
  // The three values stand in the order no access, read and write, read only, so "admin" has to
  // come back as the read list.
  ASSERT_EQ(0, RunCli({"--json", "external-defaults", "--set", "guest", "@administrators", "admin"}, &out, &err)) << err;
  EXPECT_NE(std::string::npos, out.find("\"read_list\" : \"admin\"")) << out;
  // One value where three are needed.
  EXPECT_NE(0, RunCli({"external-defaults", "--set", "a"}, &out, &err));  // a usage error
}

}  // namespace
