/* A hand-edited file whose last value ends in a backslash: what is written after it keeps its
 * meaning for the library and for Samba. */
#include <string>

#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>
#include <tavo/szhash.h>

#include "sandbox.h"

namespace {

// Writes a file whose last value ends in a backslash, adds a section through the library and reads
// both sections back. Such a backslash joins the next line to its value, so a header simply
// appended would be swallowed by the old value. One test goes through the share database, the
// other through the general section writer.
class Continuation : public tavotest::Sandbox {};

TEST_F(Continuation, ShareAddedAfterATrailingBackslashIsItsOwn) {
  // A backslash before the newline, at the very end of the file, before blanks, and doubled; each
  // must leave the old comment as "kept".
  for (const char *ending : {"\\\n", "\\", "\\  \n", "\\\\\n"}) {
    SCOPED_TRACE(ending);
    tavotest::WriteText(Path(TAVO_SHARE_DB_PATH),
                        "[old]\n\tpath=" + Volume1() + "/old\n\tcomment = kept " + ending);
    tavo::SharePtr added(TAVOShareAlloc(nullptr));
    VESKShareNameSet(added.get(), "new");
    VESKSharePathSet(added.get(), (Volume1() + "/new").c_str());
    {
      // The block closes the writer before the shares are read back.
      tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
      ASSERT_TRUE(db);
      ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, added.get()), 0);
      ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
    }
    TAVOSHARE *raw = nullptr;
    ASSERT_EQ(TAVOShareGet("new", &raw), 0);
    tavo::SharePtr stored(raw);
    EXPECT_EQ(std::string(stored->path), Volume1() + "/new");
    ASSERT_EQ(TAVOShareGet("old", &raw), 0);
    stored.reset(raw);
    EXPECT_EQ(std::string(stored->path), Volume1() + "/old");
    EXPECT_EQ(std::string(stored->comment), "kept");

    // Without testparm the Samba half is skipped for this ending.
    if (tavotest::Sh("command -v testparm >/dev/null") != 0) continue;
    std::string conf = root + "/smb-include.conf", out;
    // testparm gets a small file with a [global] section that includes the database, which holds
    // just the shares.
    tavotest::WriteText(conf, "[global]\n\tinclude = " + Path(TAVO_SHARE_DB_PATH) + "\n");
    tavotest::Sh("testparm -s '" + conf + "' 2>/dev/null", &out);
    EXPECT_NE(out.find("[new]\n\tpath = " + Volume1() + "/new"), std::string::npos) << out;
    EXPECT_NE(out.find("comment = kept\n"), std::string::npos) << out;
  }
}

TEST_F(Continuation, SectionAddedToAnIniFileAfterATrailingBackslashIsItsOwn) {
  std::string file = root + "/map.ini";
  tavotest::WriteText(file, "[a]\n\tkey=value\\\n");
  PVESKSZHASH raw = VESKCSzHashAlloc(8);
  ASSERT_EQ(VESKCSzHashSetValue(&raw, "path", "/volume1/b"), 0);
  tavo::SzHashPtr keys(raw);
  ASSERT_EQ(VESKCFileAddSection(file.c_str(), "b", keys.get(), "\t%s=%s\n"), 0);
  tavo::IniDocument doc;
  ASSERT_TRUE(tavo::IniParse(tavotest::ReadText(file), doc));
  ASSERT_NE(doc.Find("b"), nullptr);
  EXPECT_EQ(*doc.Find("b")->Get("path"), "/volume1/b");
  EXPECT_EQ(*doc.Find("a")->Get("key"), "value");
}

}  // namespace
