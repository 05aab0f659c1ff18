// Share validation: records against the codes they must get, in the order of the checks.
#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/kvfile.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

// The service-share table lives with the service links; without it there is no service share
// name to test with.
#if __has_include(<tavo/services.h>)
#include <tavo/services.h>
// Both branches define ServiceMap with a result that has szShareName, so the service-share test
// compiles either way.
static const TAVOSERVICEMAP *ServiceMap() { return VESKShareServiceMapGet(); }
#else
struct NoServiceMap {
  const char *szShareName;
};
// A null table makes the service-share test skip itself.
static const NoServiceMap *ServiceMap() { return nullptr; }
#endif

namespace {

// Make applies the parts in order: name, path, fields, then status. Rows in the tables may leave
// out fields and status, which then add nothing.
struct Rec {
  std::string name;
  std::string path;  // system path under the root, or as given when it starts with '!'
  std::vector<std::pair<std::string, std::string>> fields;
  unsigned int status = 0;
};

// The volumes differ in file system, location and ACL support, so that a case can break one rule
// while the rest of its record is in order.
class Validate : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    // The case names speak of location types: internal volumes are type 1, the external disk is
    // type 2 and the USB volumes are type 3.
    AddVolume("/volume2", TAVO_FSTYPE_BTRFS, TAVO_LOC_INTERNAL, true, true);
    AddVolume("/volume3", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, true, false);  // no ACLs
    AddVolume("/volumeUSB1/usbshare", TAVO_FSTYPE_EXT4, TAVO_LOC_USB_VOLUME, true, true);
    AddVolume("/volumeUSB2/usbshare", TAVO_FSTYPE_BTRFS, TAVO_LOC_USB_VOLUME, true, true);
    AddVolume("/volumeSATA1/satashare", TAVO_FSTYPE_VFAT, TAVO_LOC_EXTERNAL_DISK, true, true);
    AddVolume("/volume5", TAVO_FSTYPE_UNKNOWN, TAVO_LOC_INTERNAL, true, true);
  }

  tavo::SharePtr Make(const Rec &r) {
    tavo::SharePtr s(TAVOShareAlloc(nullptr));
    EXPECT_EQ(VESKShareNameSet(s.get(), r.name.c_str()), 0);
    // "/volume1/music" is mapped below the sandbox root by Path. "!/nowhere/music" loses its mark
    // and is used as it stands, and a lone "!" gives the empty path.
    std::string path = !r.path.empty() && r.path[0] == '!' ? r.path.substr(1) : Path(r.path);
    EXPECT_EQ(VESKSharePathSet(s.get(), path.c_str()), 0);
    for (const auto &[k, v] : r.fields) EXPECT_EQ(VESKShareFieldSet(s.get(), k.c_str(), v.c_str()), 0);
    // The bits are added with OR so that status set through the fields is kept.
    s->status |= r.status;
    return s;
  }

  void Check(const char *what, const Rec &r, int code) {
    auto share = Make(r);
    // The error code is cleared after the record is built, so a code left by an earlier case or by
    // the setters cannot pass for the result of this validation. The log is cleared here for the
    // same reason.
    VESKCErrSetEx(ERR_NONE, "test", 0);
    LogClear();
    EXPECT_EQ(TAVOShareValidate(share.get()), code ? -1 : 0) << what;
    // The error code is compared only when a failure is expected; a success is judged by its
    // return value alone.
    if (code) {
      EXPECT_EQ(VESKCErrGet(), code) << what << ": 0x" << std::hex << VESKCErrGet();
    }
    EXPECT_TRUE(LogLines().empty()) << what << ": validation logs nothing";
  }
};

const std::pair<std::string, std::string> kAcl{"tavo:acl_status", "1"};
const std::pair<std::string, std::string> kWin{"tavo:win_share", "yes"};
const std::pair<std::string, std::string> kSkip{"tavo:skip_smb_perm", "yes"};
const std::pair<std::string, std::string> kAuto{"tavo:auto_decrypt", "yes"};
// A share marked missing passes even with an empty path, or with a win-share flag that would
// otherwise need ACL status.
const std::pair<std::string, std::string> kMissing{"tavo:missing", "yes"};
constexpr unsigned kEncryption = TAVO_SHARE_STATUS_ENCRYPTION, kLocked = TAVO_SHARE_STATUS_LOCKED;

TEST_F(Validate, RecordsAgainstCodes) {
  struct Case {
    const char *what;
    Rec rec;
    int code;
  };
  // The path must be the volume's share location plus the name: "music" fits /volume1/music but
  // not /volume1/other. At type 2 the mount path itself is the share, so the name "ext" need not
  // appear in it. Encryption passes at type 1 on btrfs and at type 3 on ext4, but not at type 3 on
  // btrfs or at type 2. Auto-decrypt and the locked bit are refused without the encryption bit.
  const Case cases[] = {
      {"plain share", {"music", "/volume1/music"}, 0},
      {"missing share with an empty path", {"gone", "!", {kMissing}}, 0},
      {"missing share on no volume", {"gone", "!/nowhere/gone", {kMissing, kWin}}, 0},
      {"path on no volume", {"music", "!/nowhere/music"}, ERR_BAD_SHARE_PATH},
      {"volume of unknown file-system type", {"music", "/volume5/music"}, ERR_BAD_SHARE_PATH},
      {"path is not the share location and the name", {"music", "/volume1/other"}, ERR_BAD_SHARE_PATH},
      {"path below the share folder", {"music", "/volume1/music/sub"}, ERR_BAD_SHARE_PATH},
      {"bad share name", {"a:b", "/volume1/a:b"}, ERR_BAD_SHARE_NAME},
      {"location type 2: the mount path is the share", {"ext", "/volumeSATA1/satashare"}, 0},
      {"ACL status on a volume without ACLs", {"docs", "/volume3/docs", {kAcl}}, ERR_ACL_NOT_SUPPORTED},
      {"ACL status at location type 2", {"ext", "/volumeSATA1/satashare", {kAcl}}, ERR_ACL_NOT_SUPPORTED},
      {"ACL status on an ACL volume", {"music", "/volume1/music", {kAcl}}, 0},
      {"win share without ACL status", {"music", "/volume1/music", {kWin}}, ERR_INVALID_ARGUMENT},
      {"ACL, win share and skip-SMB", {"music", "/volume1/music", {kAcl, kWin, kSkip}}, 0},
      {"skip-SMB alone", {"music", "/volume1/music", {kSkip}}, ERR_INVALID_ARGUMENT},
      {"skip-SMB with ACL but no win share", {"music", "/volume1/music", {kAcl, kSkip}}, ERR_INVALID_ARGUMENT},
      {"encryption at location type 1 (btrfs)", {"secret", "/volume2/secret", {}, kEncryption}, 0},
      {"encryption at location type 3 on ext4", {"secret", "/volumeUSB1/usbshare/secret", {}, kEncryption | kLocked}, 0},
      {"encryption at location type 3 on btrfs", {"secret", "/volumeUSB2/usbshare/secret", {}, kEncryption},
       ERR_NOT_ENCRYPTED},
      {"encryption at location type 2", {"ext", "/volumeSATA1/satashare", {}, kEncryption}, ERR_NOT_ENCRYPTED},
      {"plain share with auto-decrypt", {"music", "/volume1/music", {kAuto}}, ERR_INVALID_ARGUMENT},
      {"plain share with the encrypted flag", {"music", "/volume1/music", {}, kLocked}, ERR_INVALID_ARGUMENT},
      {"plain share at location type 3", {"music", "/volumeUSB1/usbshare/music"}, 0},
  };
  // The unknown type is the only fault of /volume5: it is a volume like the others.
  TAVOVOLINFO v;
  // If this lookup failed, the /volume5 row would get its path error for another reason and prove
  // nothing about the type.
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume5/music").c_str(), &v), 0);
  ASSERT_EQ(v.fsType, TAVO_FSTYPE_UNKNOWN);
  for (const auto &c : cases) Check(c.what, c.rec, c.code);
}

// The Check records here break two rules each, so the code that comes back tells which check runs
// first. Reordering the checks in the validator changes these results.
TEST_F(Validate, ArgumentsAndOrder) {
  EXPECT_EQ(TAVOShareValidate(nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // A record whose path was never set is an invalid argument, not a bad path.
  tavo::SharePtr noPath(TAVOShareAlloc(nullptr));
  VESKShareNameSet(noPath.get(), "music");
  EXPECT_EQ(TAVOShareValidate(noPath.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // The path is checked before the name: a bad name on no volume is a path error.
  Check("bad name on no volume", {"a:b", "!/nowhere/a:b"}, ERR_BAD_SHARE_PATH);
  // The name before the flags: a bad name with win share alone is a name error.
  Check("bad name with win share", {"a:b", "/volume1/a:b", {kWin}}, ERR_BAD_SHARE_NAME);
  // ACL support before the win-share rule.
  Check("no ACLs and skip-SMB", {"docs", "/volume3/docs", {kAcl, kSkip}}, ERR_ACL_NOT_SUPPORTED);
}

// The order matters: the USB setting is absent for the first external checks and switched on for
// the last ones. The same records must go from a path error to success.
TEST_F(Validate, ServiceSharesOutsideInternalVolumes) {
  // The first entry's name is tested too, because a std::string cannot be built from a null
  // pointer.
  if (!ServiceMap() || !ServiceMap()[0].szShareName) GTEST_SKIP() << "the platform has no service share table";
  const std::string svc = ServiceMap()[0].szShareName;
  Check("service share at location type 1", {svc, "/volume1/" + svc}, 0);
  Check("service share at location type 3 without USB volumes", {svc, "/volumeUSB1/usbshare/" + svc},
        ERR_BAD_SHARE_PATH);
  Check("encrypted service share at type 3 without USB volumes",
        {svc, "/volumeUSB1/usbshare/" + svc, {}, kEncryption}, ERR_BAD_SHARE_PATH);
  ASSERT_EQ(VESKCINFOSetKeyValue("support_usb_volume", "yes"), 0);
  Check("service share at location type 3 with USB volumes", {svc, "/volumeUSB1/usbshare/" + svc}, 0);
  Check("encrypted service share at type 3 with USB volumes", {svc, "/volumeUSB1/usbshare/" + svc, {}, kEncryption},
        0);
}

}  // namespace
