// The share right map: which sections a write leaves, for internal and external volumes.
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

using Section = std::map<std::string, std::string>;
using Sections = std::map<std::string, Section>;

// Writes shares into the share right map and parses the file again to see exactly which sections
// and keys are left. Most cases are rows of one table: a starting map, a share stored by hand,
// changes to its record, then one call to TAVOShareMapSet. A share on an internal volume gets a
// section under its own name. One on an external volume may be keyed by a GUID instead, with the
// section under its name merely pointing there, so SetUp declares a USB volume beside the internal
// one. The remaining tests cover the file's mode, failed writes and how Samba reads the result.
constexpr const char *kUsb = "/volumeUSB1/usbshare";

class MapSet : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    TAVOVOLINFO usb;
    // Fields not set below are zero instead of whatever was on the stack.
    memset(&usb, 0, sizeof usb);
    usb.fsType = TAVO_FSTYPE_EXT4;
    usb.locType = TAVO_LOC_USB_VOLUME;
    usb.kind = TAVO_VOLKIND_REMOVABLE;
    usb.writable = 1;
    // This UUID comes back in the table as the first part of the section name "6F1C-22AB|u".
    strcpy(usb.szUuid, "6F1C-22AB");
    ASSERT_EQ(TAVOVolumeDeclare(kUsb, &usb), 0);
    ASSERT_EQ(tavotest::Sh("mkdir -p '" + Path(kUsb) + "'"), 0);
  }

  std::string MapFile() const { return Path(TAVO_SHARE_RIGHT_MAP); }

  Sections ReadMap() const {
    tavo::IniDocument doc;
    EXPECT_TRUE(tavo::IniParse(tavotest::ReadText(MapFile()), doc));
    Sections out;
    for (const auto &s : doc.sections)
      for (const auto &kv : s.keys) out[s.name][kv.first] = kv.second;
    // The loop above creates a section when it meets a key, so one without keys would be lost.
    // This pass adds it as empty, and emplace leaves those already filled alone. The text "[a]"
    // alone gives one empty section "a".
    for (const auto &s : doc.sections) out.emplace(s.name, Section{});
    return out;
  }

  tavo::SharePtr Stored(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0) << name;
    return tavo::SharePtr(raw);
  }
};

// One write and the map it must leave. The expected sections are the complete list, so one missing
// from a row must be missing from the file.
struct Case {
  const char *what;
  const char *mapBefore;   // NULL: no map file
  bool usbStation;
  const char *volume;      // system mount path of the share's volume
  const char *name;        // the name the share is known by now (stored in the database)
  const char *newName;     // the record's name when renamed, else NULL
  unsigned int status;     // extra status bits of the record
  const char *guid;
  bool passRecord;         // false: TAVOShareMapSet reads the stored record
  // Expected sections: keys that must be there with these values ("-" = must be absent);
  // a section expected to hold "guid" is a pointer and holds no settings.
  std::vector<std::pair<std::string, Section>> expect;
};

TEST_F(MapSet, SectionsForEachKindOfWrite) {
  const Case cases[] = {
      {"first write creates the map with one section", nullptr, false, "/volume1", "a", nullptr,
       TAVO_SHARE_STATUS_INDEXED, nullptr, true,
       {{"a", {{"display name", "a"}, {"indexed", "-"}, {"available", "yes"}}}}},
      {"stored record is written when none is given", "", false, "/volume1", "a", nullptr, 0, nullptr, false,
       {{"a", {{"display name", "a"}}}}},
      {"rename turns the section into the new one and drops a leftover", "[a]\n\tx=1\n[b]\n\tstale=1\n", false,
       "/volume1", "a", "b", 0, nullptr, true, {{"b", {{"display name", "b"}, {"stale", "-"}, {"x", "-"}}}}},
      {"rename of a share missing from the map drops a leftover", "[b]\n\tstale=1\n", false, "/volume1", "a", "b", 0,
       nullptr, true, {{"b", {{"display name", "b"}, {"stale", "-"}}}}},
      {"indexed mark survives an update without the bit", "[a]\n\tindexed=yes\n", false, "/volume1", "a", nullptr, 0,
       nullptr, true, {{"a", {{"indexed", "yes"}}}}},
      {"indexed bit marks a section being replaced", "[a]\n\tcomment=old\n", false, "/volume1", "a", nullptr,
       TAVO_SHARE_STATUS_INDEXED, nullptr, true, {{"a", {{"indexed", "yes"}, {"comment", "-"}}}}},
      {"external share exported with a GUID", "", false, kUsb, "u", nullptr, 0, "G-1", true,
       {{"G-1", {{"display name", "u"}, {"available", "yes"}}}, {"u", {{"guid", "G-1"}}}}},
      {"external share keyed by the GUID its pointer names", "[u]\n\tguid=G-2\n\tkeep=1\n[G-2]\n\tcomment=old\n",
       false, kUsb, "u", nullptr, 0, nullptr, true,
       {{"G-2", {{"display name", "u"}, {"comment", "-"}}}, {"u", {{"guid", "G-2"}, {"keep", "1"}}}}},
      {"external share on a USB station keyed by the volume UUID", "", true, kUsb, "u", nullptr, 0, nullptr, true,
       {{"6F1C-22AB|u", {{"display name", "u"}}}, {"u", {{"guid", "6F1C-22AB|u"}}}}},
      {"external share without any GUID is keyed by name", "", false, kUsb, "u", nullptr, 0, nullptr, true,
       {{"u", {{"display name", "u"}, {"guid", "-"}}}}},
      {"a section without keys is replaced", "[a]\n", false, "/volume1", "a", nullptr, 0, nullptr, true,
       {{"a", {{"display name", "a"}}}}},
      {"GUID equal to the name is a plain section", "[a]\n\tx=1\n", false, "/volume1", "a", nullptr, 0, "a", true,
       {{"a", {{"display name", "a"}, {"x", "-"}}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The sandbox is set up once for the whole table, so the map and the share database of the
    // previous row have to go first.
    unlink(MapFile().c_str());
    unlink(Path(TAVO_SHARE_DB_PATH).c_str());
    // NULL leaves no file at all, while an empty string makes an empty one. The two start the
    // write from different states.
    if (c.mapBefore) tavotest::WriteText(MapFile(), c.mapBefore);
    // Written in every row, so a USB station setting does not carry over into the next.
    tavotest::WriteText(Path("/etc/tavoinfo.conf"), c.usbStation ? "usbstation=\"yes\"\n" : "");
    AddShareByHand(c.name, c.volume);
    auto share = Stored(c.name);
    if (c.newName) {
      // Only the record gets the new name. The database and the first argument of the call keep
      // the old one, and that difference is what marks a rename.
      ASSERT_EQ(VESKShareNameSet(share.get(), c.newName), 0);
    }
    // Added to the bits that were loaded. They count just when the record is passed, since
    // otherwise the function reads the stored one.
    share->status |= c.status;

    ASSERT_EQ(TAVOShareMapSet(c.name, c.passRecord ? share.get() : nullptr, c.guid), 0) << LogLines().back();

    Sections map = ReadMap();
    std::vector<std::string> want;
    for (const auto &[section, keys] : c.expect) {
      want.push_back(section);
      // Has to stop here when the section is missing, because map[section] below would create it
      // and hide the fault from the final comparison.
      ASSERT_TRUE(map.count(section)) << "section " << section;
      const Section &got = map[section];
      // A row expecting guid "G-1" describes a pointer, which may hold no path. With "-" it
      // describes an ordinary section that must have no guid, and its path is checked.
      bool pointer = keys.count("guid") && keys.at("guid") != "-";
      if (pointer) {
        EXPECT_EQ(got.count("path"), 0u) << section << " is only a pointer";
      } else {
        // The path is built from the old name even after a rename, because changing the record's
        // name leaves its path alone: section "b" still has the path ending in "/a".
        EXPECT_EQ(got.count("path") ? got.at("path") : "", Path(std::string(c.volume) + "/" + c.name)) << section;
      }
      for (const auto &[k, v] : keys) {
        if (v == "-") {
          EXPECT_EQ(got.count(k), 0u) << section << " has " << k;
          continue;
        }
        EXPECT_EQ(got.count(k) ? got.at(k) : "<absent>", v) << section << " " << k;
      }
    }
    std::vector<std::string> have;
    for (const auto &kv : map) have.push_back(kv.first);
    // The names read from the map are already in order, so sorting the expected ones makes the
    // lists comparable. Equality also rules out extra sections, such as the old name after a
    // rename.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(have, want);
  }
}

TEST_F(MapSet, NewMapFileIsWorldReadable) {
  AddShareByHand("a");
  // Under this mask a file created with mode 0644 would end up as 0600, so the library has to set
  // the mode whatever the mask is.
  umask(077);
  int rc = TAVOShareMapSet("a", nullptr, nullptr);
  // Put back before the assertion, which may leave the test early and would let the tight mask
  // reach later tests in this process.
  umask(022);
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(MapFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MapSet, Failures) {
  EXPECT_EQ(TAVOShareMapSet(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);

  // Without a record the function has to look the share up by name, and that lookup is what fails
  // here.
  EXPECT_EQ(TAVOShareMapSet("nosuch", nullptr, nullptr), -1);
  // The text stops after the error code, so whatever the log prints behind it is not checked.
  EXPECT_TRUE(LogHas("failed to get share nosuch [0x1400 "));

  tavo::SharePtr bare(TAVOShareAlloc(nullptr));
  // The record has a name but no path. Being passed in, it is used as it is, and the missing path
  // stops the write.
  ASSERT_EQ(VESKShareNameSet(bare.get(), "bare"), 0);
  EXPECT_EQ(TAVOShareMapSet("bare", bare.get(), nullptr), -1);
  EXPECT_TRUE(LogHas("No path for 'bare' in /etc/samba/smb.share.conf"));

  // A comment that would start a new line must not add a key or a section to the map.
  AddShareByHand("a");
  // A good write first, so there is a map whose content can be compared after the refused one.
  ASSERT_EQ(TAVOShareMapSet("a", nullptr, nullptr), 0);
  std::string before = tavotest::ReadText(MapFile());
  auto share = Stored("a");
  // The setter accepts the line breaks. It is the write to the map that has to refuse them.
  ASSERT_EQ(VESKShareCommentSet(share.get(), "x\n[evil]\npath=/etc"), 0);
  EXPECT_EQ(TAVOShareMapSet("a", share.get(), nullptr), -1);
  // The refusal covers the whole section: the other keys of the share are not written either, and
  // the file stays the same byte for byte.
  EXPECT_EQ(tavotest::ReadText(MapFile()), before);
  EXPECT_TRUE(LogHas("Failed to set section on /usr/tavo/etc/share_right.map:[a], ret=-1, tavoerr=0x0D00"));

  // The map cannot be made when its folder is gone.
  ASSERT_EQ(tavotest::Sh("rm -rf '" + Path("/usr/tavo/etc") + "'"), 0);
  EXPECT_EQ(TAVOShareMapSet("a", nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_OPEN_FAILED);
  // The text ends before the number, so the test does not depend on which errno the system
  // reports.
  EXPECT_TRUE(LogHas("Failed to create /usr/tavo/etc/share_right.map, errno="));
}

// Samba reads the map as share definitions: what the library writes is what smbd would serve.
TEST_F(MapSet, SambaReadsTheMapAsShares) {
  if (tavotest::Sh("command -v testparm >/dev/null") != 0) GTEST_SKIP() << "testparm is not installed";
  AddShareByHand("music", "/volume1", {{"comment", "tunes"}, {"read list", "@users"}});
  auto share = Stored("music");
  // Set on the record alone, this bit must reach Samba as a share that is not available.
  share->status |= TAVO_SHARE_STATUS_FORBIDDEN;
  ASSERT_EQ(TAVOShareMapSet("music", share.get(), nullptr), 0);
  std::string conf = root + "/smb-include.conf";
  // The configuration holds nothing but the include, so the settings found for the share come from
  // the map.
  tavotest::WriteText(conf, "[global]\n\tinclude = " + MapFile() + "\n");
  std::string out;
  // The error stream is dropped to keep testparm's remarks out of the text, and the checks go by
  // that text and not by the exit status.
  tavotest::Sh("testparm -s --section-name=music '" + conf + "' 2>/dev/null", &out);
  EXPECT_NE(out.find("path = " + Path("/volume1/music")), std::string::npos) << out;
  EXPECT_NE(out.find("comment = tunes"), std::string::npos) << out;
  // testparm prints settings in its own form, with spaces around the equals sign and Yes or No for
  // switches, so these texts differ from the spelling in the map.
  EXPECT_NE(out.find("available = No"), std::string::npos) << out;
  EXPECT_NE(out.find("read list = @users"), std::string::npos) << out;
}

}  // namespace
