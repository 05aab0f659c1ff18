/* The share record through the share database: round trip, hand-written sections, names,
 * refusals, the reader cache and concurrent writers. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/lock.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>

#include "sandbox.h"

namespace {

using tavotest::ReadText;
using tavotest::Sandbox;
using tavotest::WriteText;

class ShareDBTest : public Sandbox {
 protected:
  std::string DbFile() const { return Path(TAVO_SHARE_DB_PATH); }

  tavo::SharePtr NewShare(const std::string &name) {
    tavo::SharePtr s(TAVOShareAlloc(nullptr));
    VESKShareNameSet(s.get(), name.c_str());
    VESKSharePathSet(s.get(), (Volume1() + "/" + name).c_str());
    return s;
  }

  /* Open for writing, set, dump, close; the result of the set (or of the dump). */
  int Store(const TAVOSHARE *share, const char *oldName = nullptr) {
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    if (!db) return -2;
    if (TAVOShareDBSet(db.get(), oldName, share) != 0) return -1;
    return TAVOShareDBDump(db.get());
  }

  tavo::SharePtr Load(const std::string &name) {
    TAVOSHARE *p = nullptr;
    if (TAVOShareGet(name.c_str(), &p) != 0) return nullptr;
    return tavo::SharePtr(p);
  }

  /* The comment of a stored share: "(none)" without one, "(absent)" when it is not found. */
  std::string CommentOf(const std::string &name) {
    auto share = Load(name);
    if (!share) return "(absent)";
    return share->comment ? share->comment : "(none)";
  }

  std::vector<std::string> Names() {
    VESKSZLIST *list = nullptr;
    EXPECT_EQ(VESKShareEnum(&list, nullptr), 0);
    tavo::SzListPtr hold(list);
    std::vector<std::string> out;
    for (size_t i = 0; list && i < list->nItem; ++i) out.push_back(list->pszItem[i]);
    return out;
  }
};

// smbd compares whole seconds: two writes within one must still leave different mtimes.
TEST_F(ShareDBTest, EveryDumpAdvancesTheSecondSambaSees) {
  long last = -1;
  for (const char *name : {"a", "b", "c"}) {
    ASSERT_EQ(Store(NewShare(name).get()), 0);
    struct stat st;
    ASSERT_EQ(stat(DbFile().c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, last) << name;
    last = st.st_mtim.tv_sec;
  }
}

TEST_F(ShareDBTest, EveryMemberAndAccessorSurvivesTheDatabase) {
  auto s = NewShare("Media");
  ASSERT_EQ(VESKShareCommentSet(s.get(), "films = and # signs ; kept"), 0);
  s->readList = strdup("guest,@users");
  s->writeList = strdup("admin,@administrators");
  s->denyList = strdup("nobody");
  s->keyLength = 32;
  ASSERT_EQ(VESKShareIsEncryptionSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsEncryptedSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsColdStorageSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsAutoDecryptSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsReadOnlySet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsWinShareSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareIsSkipSmbPermSet(s.get(), 1), 0);
  ASSERT_EQ(VESKShareACLStatusSet(s.get(), 3), 0);
  ASSERT_EQ(VESKShareBrowseableSet(s.get(), 0), 0);
  ASSERT_EQ(VESKShareFieldSet(s.get(), TAVO_SHARE_KEY_CLUSTER, "yes"), 0);
  ASSERT_EQ(VESKShareFieldSet(s.get(), TAVO_SHARE_KEY_MISSING, "yes"), 0);
  ASSERT_EQ(VESKShareFieldSet(s.get(), TAVO_SHARE_KEY_CIRREL, "yes"), 0);
  ASSERT_EQ(VESKShareFieldSet(s.get(), "veto files", "/.DS_Store/"), 0);
  ASSERT_EQ(Store(s.get()), 0);

  auto got = Load("Media");
  ASSERT_TRUE(got);
  EXPECT_STREQ(VESKShareNameGet(got.get()), "Media");
  EXPECT_STREQ(VESKSharePathGet(got.get()), (Volume1() + "/Media").c_str());
  EXPECT_STREQ(got->comment, "films = and # signs ; kept");
  EXPECT_STREQ(got->readList, "guest,@users");
  EXPECT_STREQ(got->writeList, "admin,@administrators");
  EXPECT_STREQ(got->denyList, "nobody");
  EXPECT_EQ(got->keyLength, 32);
  EXPECT_EQ(got->status, TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED | TAVO_SHARE_STATUS_COLD_STORAGE);
  struct Flag {
    const char *what;
    int (*get)(const TAVOSHARE *, int *);
  } flags[] = {
      {"encryption", VESKShareIsEncryptionGet}, {"encrypted", VESKShareIsEncryptedGet},
      {"auto decrypt", VESKShareIsAutoDecryptGet}, {"read only", VESKShareIsReadOnlyGet},
      {"win share", VESKShareIsWinShareGet}, {"skip smb perm", VESKShareIsSkipSmbPermGet},
      {"cluster", VESKShareIsClusterGet}, {"missing", VESKShareIsMissingGet},
  };
  for (const auto &f : flags) {
    int v = -1;
    EXPECT_EQ(f.get(got.get(), &v), 0) << f.what;
    EXPECT_EQ(v, 1) << f.what;
  }
  int v = -1;
  EXPECT_EQ(VESKShareIsForbiddenGet(got.get(), &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(VESKShareACLStatusGet(got.get(), &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(VESKShareIsCirrelShare(got.get()), 1);
  EXPECT_STREQ(VESKShareFieldGet(got.get(), TAVO_SHARE_KEY_BROWSEABLE), "no");
  EXPECT_STREQ(VESKShareFieldGet(got.get(), "veto files"), "/.DS_Store/");
  EXPECT_STREQ(VESKShareFieldGet(got.get(), "available"), "no");  // locked
  EXPECT_EQ(VESKShareIsEqual(s.get(), got.get()), 1);

  // Every flag back off, through a second round trip.
  VESKShareIsEncryptedSet(got.get(), 0);
  VESKShareIsReadOnlySet(got.get(), 0);
  VESKShareBrowseableSet(got.get(), 1);
  VESKShareFieldSet(got.get(), "veto files", nullptr);
  EXPECT_EQ(VESKShareIsEqual(s.get(), got.get()), 0);
  ASSERT_EQ(Store(got.get()), 0);
  auto again = Load("media");
  ASSERT_TRUE(again);
  EXPECT_EQ(VESKShareIsEqual(got.get(), again.get()), 1);
  EXPECT_EQ(VESKShareFieldGet(again.get(), "veto files"), nullptr);
  EXPECT_STREQ(VESKShareFieldGet(again.get(), "available"), "yes");
  VESKShareIsReadOnlyGet(again.get(), &v);
  EXPECT_EQ(v, 0);

  std::string text = ReadText(DbFile());
  EXPECT_NE(text.find("[Media]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tavailable=yes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tread only=no\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tbrowseable=yes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ttavo:status=0x20002\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ttavo:key_length=32\n"), std::string::npos) << text;
}

TEST_F(ShareDBTest, AvailableFollowsForbiddenAndLocked) {
  struct Case {
    unsigned int status;
    const char *available;
  } cases[] = {{0, "yes"}, {TAVO_SHARE_STATUS_FORBIDDEN, "no"}, {TAVO_SHARE_STATUS_LOCKED, "no"},
               {TAVO_SHARE_STATUS_ENCRYPTION, "yes"}, {TAVO_SHARE_STATUS_COLD_STORAGE, "yes"}};
  for (const auto &c : cases) {
    auto s = NewShare("s");
    s->status = c.status;
    ASSERT_EQ(Store(s.get()), 0);
    std::string text = ReadText(DbFile());
    EXPECT_NE(text.find(std::string("\tavailable=") + c.available + "\n"), std::string::npos)
        << c.status << "\n" << text;
    auto got = Load("s");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
  }
}

TEST_F(ShareDBTest, HandWrittenSectionsReadAsRecords) {
  AddShareByHand("plain");
  // The spellings Samba accepts, a continuation line and a comment.
  WriteText(DbFile(), ReadText(DbFile()) +
                          "# a note\n"
                          "[closed]\n"
                          "  path = " + Volume1() + "/closed\n"
                          "  Available = No\n"
                          "  ReadOnly = Yes\n"
                          "  comment = first \\\n"
                          "part\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"plain", "closed"}));
  auto plain = Load("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 0u);
  EXPECT_STREQ(plain->path, (Volume1() + "/plain").c_str());
  EXPECT_EQ(plain->comment, nullptr);
  EXPECT_EQ(plain->readList, nullptr);
  int v = -1;
  VESKShareIsReadOnlyGet(plain.get(), &v);
  EXPECT_EQ(v, 0);

  auto closed = Load("closed");
  ASSERT_TRUE(closed);
  // Closed by hand: the record says so, so the library keeps it closed when it rewrites it.
  EXPECT_EQ(closed->status, TAVO_SHARE_STATUS_FORBIDDEN);
  VESKShareIsReadOnlyGet(closed.get(), &v);
  EXPECT_EQ(v, 1);
  EXPECT_STREQ(closed->comment, "first part");
  EXPECT_EQ(VESKShareFieldGet(closed.get(), "Available"), std::string("no"));
}

// A write copies the text of every section it leaves alone, notes, spacing and continuations
// included, and writes only the section it adds or changes; a removed one leaves no trace.
TEST_F(ShareDBTest, AWriteKeepsTheTextOfSectionsLeftAlone) {
  const std::string pre = "# written by hand\n\n";
  const std::string a = "[a]\n  path   =  " + Volume1() + "/a\n; kept note\n\tcomment = one \\\n  line\n\n";
  const std::string b = "[b]\npath=" + Volume1() + "/b\n";
  const std::string c = "  [ c ]  \n path = " + Volume1() + "/c\n  read only = yes\n# last, no newline";
  const std::string hand = pre + a + b + c;
  enum Change { kEdit, kAdd, kDelete };
  struct Row {
    Change change;
    std::string head, tail;  // the text the result starts and ends with
    std::vector<std::string> names;
  } rows[] = {
      {kEdit, pre + a, c + "\n", {"a", "b", "c"}},
      {kAdd, hand + "\n", "", {"a", "b", "c", "d"}},
      {kDelete, pre + a + c + "\n", "", {"a", "c"}},
  };
  for (const Row &row : rows) {
    WriteText(DbFile(), hand);
    {
      tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
      ASSERT_TRUE(db);
      if (row.change == kEdit) {
        TAVOSHARE *p = nullptr;
        ASSERT_EQ(TAVOShareDBGet(db.get(), "b", &p), 0);
        tavo::SharePtr share(p);
        ASSERT_EQ(VESKShareCommentSet(share.get(), "changed"), 0);
        ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, share.get()), 0);
      } else if (row.change == kAdd) {
        ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, NewShare("d").get()), 0);
      } else {
        ASSERT_EQ(TAVOShareDBDelete(db.get(), "b"), 0);
      }
      ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
    }
    std::string text = ReadText(DbFile());
    ASSERT_GE(text.size(), row.head.size() + row.tail.size()) << row.change;
    EXPECT_EQ(text.substr(0, row.head.size()), row.head) << row.change;
    EXPECT_EQ(text.substr(text.size() - row.tail.size()), row.tail) << row.change;
    std::string middle = text.substr(row.head.size(), text.size() - row.head.size() - row.tail.size());
    if (row.change == kEdit) EXPECT_EQ(middle.rfind("[b]\n", 0), 0u) << middle;
    if (row.change == kAdd) EXPECT_EQ(middle.rfind("[d]\n", 0), 0u) << middle;
    if (row.change == kDelete) EXPECT_EQ(middle, "");
    EXPECT_EQ(Names(), row.names) << row.change;
    EXPECT_EQ(CommentOf("a"), "one   line");
    if (row.change == kEdit) {
      auto edited = Load("b");
      ASSERT_TRUE(edited);
      EXPECT_STREQ(edited->comment, "changed");
      EXPECT_STREQ(edited->path, (Volume1() + "/b").c_str());
    }
    int readOnly = -1;
    auto last = Load("c");
    ASSERT_TRUE(last);
    VESKShareIsReadOnlyGet(last.get(), &readOnly);
    EXPECT_EQ(readOnly, 1);
  }
}

// Text that would change its meaning with more written after it is written anew: a last line
// that goes on past the end. A section repeated in the file stays as it stands until a write
// touches its name; then its parts are merged into one, written where it first stands.
TEST_F(ShareDBTest, AWriteRewritesTextThatCannotStandAsItIs) {
  const std::string a = "[a]\npath=" + Volume1() + "/a\n", b = "[b]\npath=" + Volume1() + "/b\n";
  const std::string hand = a + b + "[A]\ncomment=x\n" + "[c]\npath=" + Volume1() + "/c\ncomment = y \\";
  const std::string c = "[c]\n\tpath=" + Volume1() + "/c\n\tcomment=y\n";
  enum Change { kAdd, kEditRepeated, kDeleteRepeated };
  struct Row {
    Change change;
    std::string head, then;  // the text the result starts with, and some text after it
    std::vector<std::string> names;
  } rows[] = {
      {kAdd, a + b + "[A]\ncomment=x\n" + c + "[d]\n", "", {"a", "b", "c", "d"}},
      {kEditRepeated, "[a]\n\tpath=" + Volume1() + "/a\n\tcomment=changed\n", b + c, {"a", "b", "c"}},
      {kDeleteRepeated, b + c, "", {"b", "c"}},
  };
  for (const Row &row : rows) {
    WriteText(DbFile(), hand);
    {
      tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
      ASSERT_TRUE(db);
      if (row.change == kAdd) {
        ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, NewShare("d").get()), 0);
      } else if (row.change == kEditRepeated) {
        TAVOSHARE *p = nullptr;
        ASSERT_EQ(TAVOShareDBGet(db.get(), "A", &p), 0);
        tavo::SharePtr share(p);
        EXPECT_STREQ(share->comment, "x") << "the parts of a repeated section are read together";
        ASSERT_EQ(VESKShareCommentSet(share.get(), "changed"), 0);
        ASSERT_EQ(TAVOShareDBSet(db.get(), "a", share.get()), 0);
      } else {
        ASSERT_EQ(TAVOShareDBDelete(db.get(), "a"), 0);
      }
      ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
    }
    std::string text = ReadText(DbFile());
    EXPECT_EQ(text.rfind(row.head, 0), 0u) << row.change << "\n" << text;
    EXPECT_NE(text.find(row.then, row.head.size()), std::string::npos) << row.change << "\n" << text;
    EXPECT_EQ(text.find("[A]") == std::string::npos, row.change != kAdd) << row.change << "\n" << text;
    EXPECT_EQ(Names(), row.names) << row.change;
    EXPECT_EQ(CommentOf("c"), "y");
    if (row.change == kAdd) EXPECT_EQ(CommentOf("a"), "x");
  }
}

TEST_F(ShareDBTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  ASSERT_EQ(Store(NewShare("Photos").get()), 0);
  ASSERT_EQ(Store(NewShare("Ärzte").get()), 0);
  for (const char *n : {"photos", "PHOTOS", "Photos", "äRZTE", "ÄRZTE"}) {
    auto got = Load(n);
    ASSERT_TRUE(got) << n;
    int exists = 0;
    EXPECT_EQ(VESKShareIsExist(n, &exists), 0);
    EXPECT_EQ(exists, 1) << n;
  }
  EXPECT_STREQ(Load("photos")->name, "Photos");
  // Storing under another case replaces the entry, it does not add one.
  auto upper = NewShare("PHOTOS");
  ASSERT_EQ(Store(upper.get()), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"PHOTOS", "Ärzte"}));
  // Samba reads a run of blanks in a section name as one space.
  ASSERT_EQ(Store(NewShare("My  Share").get()), 0);
  ASSERT_TRUE(Load("my share"));
  EXPECT_STREQ(Load("MY SHARE")->name, "My  Share");
  EXPECT_FALSE(Load("myshare"));
  TAVOSHARE *none = nullptr;
  EXPECT_EQ(TAVOShareGet("photo", &none), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);
  // A writer finds its few names by a pass over the headers, folded the same way.
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(db);
  const std::pair<const char *, int> lookUps[] = {{"photos", 0}, {"äRZTE", 0}, {"my \t SHARE", 0}, {"photo", -1}, {"rzte", -1}};
  for (const auto &[n, rc] : lookUps) {
    TAVOSHARE *p = nullptr;
    EXPECT_EQ(TAVOShareDBGet(db.get(), n, &p), rc) << n;
    TAVOShareFree(p);
  }
}

TEST_F(ShareDBTest, RenameReplacesInPlaceAndRefusesATakenName) {
  ASSERT_EQ(Store(NewShare("a").get()), 0);
  ASSERT_EQ(Store(NewShare("b").get()), 0);
  ASSERT_EQ(Store(NewShare("c").get()), 0);
  ASSERT_EQ(Store(NewShare("a2").get(), "a"), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a2", "b", "c"}));
  EXPECT_EQ(Store(NewShare("C").get(), "b"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_EXISTS);

  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(db);
  EXPECT_EQ(TAVOShareDBDelete(db.get(), "B"), 0);
  EXPECT_EQ(TAVOShareDBDelete(db.get(), "b"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
  TAVOSHARE *p = nullptr;
  EXPECT_EQ(TAVOShareDBGet(db.get(), "c", &p), 0);  // the index follows the deletion
  TAVOShareFree(p);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a2", "c"}));

  /* A name looked up before an add or a rename is found or missed after it as it stands now
   * (a handle's first few look-ups pass over the headers, later ones use the index). */
  tavo::ShareDBPtr w(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(w);
  ASSERT_EQ(TAVOShareDBSet(w.get(), nullptr, NewShare("e").get()), 0);
  ASSERT_EQ(TAVOShareDBGet(w.get(), "e", &p), 0);
  TAVOShareFree(p);
  ASSERT_EQ(TAVOShareDBSet(w.get(), "c", NewShare("d").get()), 0);
  EXPECT_EQ(TAVOShareDBGet(w.get(), "c", &p), -1);
  ASSERT_EQ(TAVOShareDBDump(w.get()), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a2", "d", "e"}));
}

/* A set whose second look-up makes the handle read every header (or build its index) moves the
 * positions its first look-up gave: the change still lands on the share it names. */
TEST_F(ShareDBTest, ASetAfterOtherLookUpsChangesTheShareItNames) {
  for (const char *name : {"a", "c", "b", "d"}) ASSERT_EQ(Store(NewShare(name).get()), 0);
  for (int before = 0; before <= 4; ++before) {
    SCOPED_TRACE(before);
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    ASSERT_TRUE(db);
    for (int i = 0; i < before; ++i) {
      TAVOSHARE *p = nullptr;
      EXPECT_EQ(TAVOShareDBGet(db.get(), i % 2 ? "d" : "a", &p), 0);
      TAVOShareFree(p);
    }
    auto share = NewShare("b");
    std::string comment = "changed " + std::to_string(before);
    ASSERT_EQ(VESKShareCommentSet(share.get(), comment.c_str()), 0);
    ASSERT_EQ(TAVOShareDBSet(db.get(), "absent", share.get()), 0);  // no share of the old name: b itself
    ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(CommentOf("b"), comment);
    EXPECT_EQ(CommentOf("c"), "(none)");
  }
}

TEST_F(ShareDBTest, InjectingValuesAndNamesAreRefusedAndTheFileStaysWhole) {
  ASSERT_EQ(Store(NewShare("keep").get()), 0);
  std::string before = ReadText(DbFile());
  struct Case {
    const char *what;
    std::string name, key, value;
  } cases[] = {
      {"newline in comment", "x", "comment", "a\n[evil]\npath=/"},
      {"carriage return", "x", "comment", "a\rb"},
      {"continuation swallowing the next line", "x", "comment", "ends with \\"},
      {"newline in path", "x", "path", "/volume1/x\navailable=yes"},
      {"newline in a field", "x", "tavo:hidden", "yes\nread only=no"},
      {"newline in a list", "x", "write list", "admin\nguest"},
      {"section close in name", "x]\n[y", "", ""},
      {"bracket in name", "a[b", "", ""},
      {"bracket close in name", "a]b", "", ""},
      {"newline in name", "a\nb", "", ""},
      {"Samba's global section", "Global", "", ""},
      {"key with equals", "x", "a=b", "c"},
  };
  for (const auto &c : cases) {
    tavo::SharePtr s(TAVOShareAlloc(nullptr));
    s->name = strdup(c.name.c_str());
    VESKSharePathSet(s.get(), (Volume1() + "/x").c_str());
    // The record takes any text; the database is where a line could be added.
    if (!c.key.empty()) ASSERT_EQ(VESKShareFieldSet(s.get(), c.key.c_str(), c.value.c_str()), 0) << c.what;
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    ASSERT_TRUE(db);
    EXPECT_EQ(TAVOShareDBSet(db.get(), nullptr, s.get()), -1) << c.what;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << c.what;
    EXPECT_EQ(TAVOShareDBDump(db.get()), 0);
  }
  EXPECT_EQ(ReadText(DbFile()), before);
}

TEST_F(ShareDBTest, ReadHandlesRefuseChanges) {
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  ASSERT_TRUE(db);
  EXPECT_EQ(TAVOShareDBSet(db.get(), nullptr, NewShare("x").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(TAVOShareDBDump(db.get()), -1);
  EXPECT_EQ(TAVOShareDBOpen(7), nullptr);
}

TEST_F(ShareDBTest, MissingDatabaseIsEmpty) {
  ASSERT_EQ(unlink(DbFile().c_str()), 0);
  EXPECT_TRUE(Names().empty());
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  ASSERT_TRUE(db);
  VESKSZLIST *list = nullptr;
  EXPECT_EQ(TAVOShareDBEnum(db.get(), &list), 0);
  EXPECT_EQ(VESKCSzListCount(list), 0u);
  VESKCSzListFree(list);
  ASSERT_EQ(Store(NewShare("first").get()), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"first"});
}

TEST_F(ShareDBTest, ReadersSeeEveryChangeOfTheFile) {
  ASSERT_EQ(Store(NewShare("one").get()), 0);
  ASSERT_TRUE(Load("one"));
  // A hand edit in place (same inode) and one of the same size are both seen.
  std::string text = ReadText(DbFile());
  size_t at = text.find("[one]");
  text.replace(at, 5, "[two]");
  {
    FILE *f = fopen(DbFile().c_str(), "r+");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  EXPECT_FALSE(Load("one"));
  EXPECT_TRUE(Load("two"));
  // Once the file is old enough for its identity to be trusted, a same-size edit in place is
  // still seen, also when the modification time is put back to what it was.
  usleep(100 * 1000);
  EXPECT_TRUE(Load("two"));
  EXPECT_TRUE(Load("two"));
  struct stat st;
  ASSERT_EQ(stat(DbFile().c_str(), &st), 0);
  text.replace(at, 5, "[one]");
  {
    FILE *f = fopen(DbFile().c_str(), "r+");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, DbFile().c_str(), times, 0), 0);
  EXPECT_TRUE(Load("one"));
  EXPECT_FALSE(Load("two"));
  // Another root is another database.
  std::string other = root + "/other";
  ASSERT_EQ(TAVOSandboxInit(other.c_str()), 0);
  ASSERT_EQ(TAVORootSet(other.c_str()), 0);
  EXPECT_FALSE(Load("one"));
  ASSERT_EQ(TAVORootSet(root.c_str()), 0);
  EXPECT_TRUE(Load("one"));
}

TEST_F(ShareDBTest, EnumerationFilterAndVolume) {
  AddVolume("/volume2");
  AddShareByHand("a");
  AddShareByHand("b", "/volume2");
  AddShareByHand("c", "/volume1", {{"tavo:status", "0x8"}});
  TAVOSHARE_ENUM_FILTER filter = {
      [](const TAVOSHARE *s, void *ctx) -> int {
        ++*static_cast<int *>(ctx);
        return (s->status & TAVO_SHARE_STATUS_FORBIDDEN) ? 1 : 0;
      },
      nullptr};
  int calls = 0;
  filter.pContext = &calls;
  VESKSZLIST *list = nullptr;
  ASSERT_EQ(VESKShareEnum(&list, &filter), 0);
  tavo::SzListPtr hold(list);
  ASSERT_EQ(VESKCSzListCount(list), 1u);
  EXPECT_STREQ(VESKCSzListGet(list, 0), "c");
  EXPECT_EQ(calls, 3);

  auto byVolume = [&](const std::string &mnt) {
    VESKSZLIST *l = nullptr;
    EXPECT_EQ(TAVOShareEnumByMntPath(&l, mnt.c_str()), 0);
    tavo::SzListPtr h(l);
    std::set<std::string> out;
    for (size_t i = 0; l && i < l->nItem; ++i) out.insert(l->pszItem[i]);
    return out;
  };
  EXPECT_EQ(byVolume(Volume1()), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(byVolume(Path("/volume2/")), (std::set<std::string>{"b"}));
  EXPECT_TRUE(byVolume(Path("/volume3")).empty());
}

TEST_F(ShareDBTest, WritersUnderTheLockLoseNothing) {
  constexpr int kProcs = 6, kEach = 15;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        tavo::ShareConfLock lock;
        if (!lock.held()) {
          ++bad;
          continue;
        }
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (Store(NewShare(name).get()) != 0) ++bad;
      }
      _exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> names;
  for (const auto &n : Names()) names.insert(n);
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcs * kEach));
  for (int p = 0; p < kProcs; ++p)
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(names.count("p" + std::to_string(p) + "_" + std::to_string(i)));
}

TEST_F(ShareDBTest, ManySharesStayIndexed) {
  // Ten thousand sections: one parse, then every look-up goes through the index.
  std::string text;
  for (int i = 0; i < 10000; ++i)
    text += "[share" + std::to_string(i) + "]\n\tpath=" + Volume1() + "/share" + std::to_string(i) + "\n";
  WriteText(DbFile(), text);
  EXPECT_EQ(Names().size(), 10000u);
  for (int i : {0, 4999, 9999}) EXPECT_TRUE(Load("SHARE" + std::to_string(i))) << i;
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(db);
  ASSERT_EQ(TAVOShareDBDelete(db.get(), "share0"), 0);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  EXPECT_EQ(Names().size(), 9999u);
  EXPECT_TRUE(Load("share9999"));
  // Deleting keeps the index of the handle whole: every other share is still found through it.
  std::set<int> gone{0};
  for (int i = 1; i < 10000; i += 7) gone.insert(i);
  for (int i : gone)
    if (i) ASSERT_EQ(TAVOShareDBDelete(db.get(), ("Share" + std::to_string(i)).c_str()), 0) << i;
  for (int i = 0; i < 10000; ++i) {
    TAVOSHARE *raw = nullptr;
    int rc = TAVOShareDBGet(db.get(), ("share" + std::to_string(i)).c_str(), &raw);
    tavo::SharePtr hold(raw);
    ASSERT_EQ(rc, gone.count(i) ? -1 : 0) << i;
    if (rc == 0) EXPECT_STREQ(raw->name, ("share" + std::to_string(i)).c_str());
  }
}

// A single look-up reads one section straight from the text; it must read what the whole
// database reads: repeated sections in any case, joined lines, dropped continuations, comments.
TEST_F(ShareDBTest, OneShareLookUpReadsWhatTheDatabaseReads) {
  const std::string text =
      "# preamble\n"
      "[global]\n\tworkgroup = x\n"
      "[Docs]\n\tpath = " + Volume1() + "/docs\n\tcomment = one \\\n  two\n"
      "[media]\n\tpath=" + Volume1() + "/media\n\tbogus line\n\t=no key\n"
      "[DOCS]\n\tread only = yes\n\tcomment2 = \\\n[inside]\n\t\\\n[gone]\n"
      "  [Ärzte]  \n\tpath=" + Volume1() + "/a\n; note\n\tbrowseable = \\\n  no\n"
      "[  tail  share ]\n\tpath=" + Volume1() + "/t\\\n";
  const char *names[] = {"docs", "Docs", "MEDIA", "äRZTE", "tail share", "inside", "gone", "global", "none"};
  for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {
    // A new text each time, so that the cache has not parsed it yet.
    WriteText(DbFile(), "# " + std::to_string(i) + "\n" + text);
    TAVOSHARE *scanned = nullptr;
    int found = TAVOShareGet(names[i], &scanned);
    tavo::SharePtr hold(scanned);
    int exists = -1;
    ASSERT_EQ(VESKShareIsExist(names[i], &exists), 0);
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    ASSERT_TRUE(db);
    TAVOSHARE *parsed = nullptr;
    ASSERT_EQ(TAVOShareDBGet(db.get(), names[i], &parsed), found) << names[i];
    tavo::SharePtr hold2(parsed);
    EXPECT_EQ(exists, found == 0 ? 1 : 0) << names[i];
    if (found != 0) continue;
    EXPECT_EQ(VESKShareIsEqual(scanned, parsed), 1) << names[i];
  }
  auto docs = Load("docs");
  ASSERT_TRUE(docs);
  EXPECT_STREQ(docs->name, "Docs");
  EXPECT_STREQ(docs->comment, "one   two");
  EXPECT_STREQ(VESKShareFieldGet(docs.get(), "comment2"), "[inside]");
  EXPECT_FALSE(Load("inside"));
  EXPECT_FALSE(Load("gone"));
  EXPECT_FALSE(Load("global"));
  EXPECT_STREQ(Load("tail share")->path, (Volume1() + "/t").c_str());
}

// The database walked in file order through one open handle; [global] is no share.
TEST_F(ShareDBTest, WalkingAnOpenDatabase) {
  WriteText(DbFile(), "[b]\n\tpath=/x\n[global]\n\tk=v\n[a]\n\tpath=/y\n[B]\n\tcomment=c\n");
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  ASSERT_TRUE(db);
  std::vector<std::string> seen;
  size_t cursor = 0;
  TAVOSHARE *share = nullptr;
  while (TAVOShareDBNext(db.get(), &cursor, &share) == 1) {
    tavo::SharePtr hold(share);
    seen.push_back(std::string(share->name) + ":" + (share->comment ? share->comment : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b:c", "a:"}));
  EXPECT_EQ(TAVOShareDBNext(db.get(), &cursor, &share), 0);
}

// A writer that changed nothing leaves the file alone: no new inode, no new time.
TEST_F(ShareDBTest, DumpWithoutChangeWritesNothing) {
  ASSERT_EQ(Store(NewShare("a").get()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(DbFile().c_str(), &before), 0);
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(db);
  EXPECT_EQ(TAVOShareDBDelete(db.get(), "absent"), -1);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  ASSERT_EQ(stat(DbFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A change after a dump is written by the next one, and readers see both.
  ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, NewShare("b").get()), 0);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  ASSERT_EQ(TAVOShareDBSet(db.get(), nullptr, NewShare("c").get()), 0);
  ASSERT_EQ(TAVOShareDBDump(db.get()), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
}

/* A writer that let go of the lock may go on with its handle only while the file holds what the
 * handle read or wrote: a write by another handle, or a same-size edit in place, is seen. */
TEST_F(ShareDBTest, AWriterHandleIsCurrentUntilTheFileChanges) {
  ASSERT_EQ(Store(NewShare("a").get()), 0);
  tavo::ShareDBPtr kept(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(kept);
  EXPECT_EQ(TAVOShareDBIsCurrent(kept.get()), 1);
  EXPECT_TRUE(Load("a"));  // a reader in between changes nothing
  EXPECT_EQ(TAVOShareDBIsCurrent(kept.get()), 1);
  ASSERT_EQ(Store(NewShare("b").get()), 0);
  EXPECT_EQ(TAVOShareDBIsCurrent(kept.get()), 0);

  tavo::ShareDBPtr again(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(again);
  ASSERT_EQ(TAVOShareDBSet(again.get(), nullptr, NewShare("c").get()), 0);
  ASSERT_EQ(TAVOShareDBDump(again.get()), 0);
  EXPECT_EQ(TAVOShareDBIsCurrent(again.get()), 1) << "what it wrote is what it holds";
  usleep(100 * 1000);  // old enough for the identity to be trusted
  EXPECT_EQ(TAVOShareDBIsCurrent(again.get()), 1);
  std::string text = ReadText(DbFile());
  text.replace(text.find("[c]"), 3, "[d]");
  FILE *f = fopen(DbFile().c_str(), "r+");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  EXPECT_EQ(TAVOShareDBIsCurrent(again.get()), 0);
  tavo::ShareDBPtr reader(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  EXPECT_EQ(TAVOShareDBIsCurrent(reader.get()), -1);
}

/* A file cut short or grown in place under a writer (by someone ignoring the lock): a section
 * the writer still had to read from it fails the operation, and a dump writes nothing. */
TEST_F(ShareDBTest, AFileChangedInPlaceUnderAWriterFailsItsOperation) {
  ASSERT_EQ(Store(NewShare("a").get()), 0);
  ASSERT_EQ(Store(NewShare("b").get()), 0);
  const std::string whole = ReadText(DbFile());
  enum Case { kGetCut, kDumpCut, kDumpGrown };
  for (Case c : {kGetCut, kDumpCut, kDumpGrown}) {
    WriteText(DbFile(), whole);
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    ASSERT_TRUE(db);
    std::string now = c == kDumpGrown ? whole + "[z]\n" : whole.substr(0, whole.size() - 10);
    if (c == kDumpGrown) {
      FILE *f = fopen(DbFile().c_str(), "a");
      ASSERT_NE(f, nullptr);
      fputs("[z]\n", f);
      fclose(f);
    } else {
      ASSERT_EQ(truncate(DbFile().c_str(), static_cast<off_t>(now.size())), 0);
    }
    if (c == kGetCut) {
      TAVOSHARE *p = nullptr;
      EXPECT_EQ(TAVOShareDBGet(db.get(), "b", &p), -1);
    } else {
      /* The look-up of the name reads the file and may tell it already; else the dump does. */
      EXPECT_TRUE(TAVOShareDBSet(db.get(), nullptr, NewShare("c").get()) != 0 || TAVOShareDBDump(db.get()) != 0);
    }
    EXPECT_EQ(VESKCErrGet(), ERR_READ_FAILED) << c;
    EXPECT_EQ(ReadText(DbFile()), now) << c;
  }
}

TEST_F(ShareDBTest, RecordsFromConfigurationKeys) {
  VESKSZHASH *hash = nullptr;
  VESKCSzHashSetValue(&hash, "name", "music");
  VESKCSzHashSetValue(&hash, "path", (Volume1() + "/music").c_str());
  VESKCSzHashSetValue(&hash, "comment", "");
  VESKCSzHashSetValue(&hash, "browseable", "yes");
  VESKCSzHashSetValue(&hash, "win share", "yes");
  VESKCSzHashSetValue(&hash, "skip smb perm", "yes");
  VESKCSzHashSetValue(&hash, "mediaindex", "yes");
  VESKCSzHashSetValue(&hash, "read list", "");
  VESKCSzHashSetValue(&hash, "write list", "admin,@administrators");
  tavo::SzHashPtr hold(hash);
  tavo::SharePtr s(VESKShareAllocFromConf("music", hash, 1));
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->name, "music");
  EXPECT_EQ(s->readList, nullptr);
  EXPECT_STREQ(s->writeList, "admin,@administrators");
  EXPECT_EQ(s->status, TAVO_SHARE_STATUS_INDEXED);
  int v = 0;
  VESKShareIsWinShareGet(s.get(), &v);
  EXPECT_EQ(v, 1);
  VESKShareIsSkipSmbPermGet(s.get(), &v);
  EXPECT_EQ(v, 1);

  VESKSZHASH *conf = nullptr;
  ASSERT_EQ(VESKShareConvertToConfHash(s.get(), &conf), 0);
  tavo::SzHashPtr holdConf(conf);
  EXPECT_STREQ(VESKCSzHashGetValue(conf, "path"), (Volume1() + "/music").c_str());
  EXPECT_STREQ(VESKCSzHashGetValue(conf, "available"), "yes");
  EXPECT_STREQ(VESKCSzHashGetValue(conf, "tavo:status"), "0x20");
  EXPECT_STREQ(VESKCSzHashGetValue(conf, TAVO_SHARE_KEY_WIN_SHARE), "yes");
  tavo::SharePtr back(VESKShareAllocFromConf("music", conf, 1));
  EXPECT_EQ(VESKShareIsEqual(s.get(), back.get()), 1);
}

// Keys are read without regard to case and blanks, and the other spellings Samba accepts mean
// the same key; a key already in the database's form reads as itself.
TEST_F(ShareDBTest, KeySpellingsReadAsOneKey) {
  struct Case {
    const char *line;
    const char *key;
    const char *value;
  } cases[] = {
      {"read only = yes", TAVO_SHARE_KEY_READ_ONLY, "yes"}, {"Read  Only = yes", TAVO_SHARE_KEY_READ_ONLY, "yes"},
      {"readonly = yes", TAVO_SHARE_KEY_READ_ONLY, "yes"},  {"read\tonly = yes", TAVO_SHARE_KEY_READ_ONLY, "yes"},
      {"browsable = no", TAVO_SHARE_KEY_BROWSEABLE, "no"},  {"BROWSEABLE = no", TAVO_SHARE_KEY_BROWSEABLE, "no"},
      {"invalidusers = x", "invalid users", "x"},          {"Write List = w", "write list", "w"},
      {"readlist = r", "read list", "r"},                  {"my  own key = v", "my own key", "v"},
      {"my own key = v", "my own key", "v"},               {"my:key_2 = v", "my:key_2", "v"},
  };
  for (const auto &c : cases) {
    WriteText(DbFile(), std::string("[k]\n\tpath=/x\n\t") + c.line + "\n");
    auto share = Load("k");
    ASSERT_TRUE(share) << c.line;
    const char *value = VESKShareFieldGet(share.get(), c.key);
    EXPECT_STREQ(value ? value : "(none)", c.value) << c.line;
  }
}

TEST_F(ShareDBTest, NullArgumentsAreRefused) {
  int v = 0;
  EXPECT_EQ(VESKShareIsReadOnlyGet(nullptr, &v), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  auto s = NewShare("s");
  EXPECT_EQ(VESKShareIsForbiddenGet(s.get(), nullptr), -1);
  EXPECT_EQ(VESKShareIsForbiddenSet(nullptr, 1), -1);
  EXPECT_EQ(VESKShareFieldSet(s.get(), "tavo:status", "0x8"), -1);  // a member, not a field
  EXPECT_EQ(TAVOShareGet(nullptr, nullptr), -1);
  EXPECT_EQ(TAVOShareDBGet(nullptr, "s", nullptr), -1);
  TAVOShareFree(nullptr);
  TAVOShareDBClose(nullptr);
  EXPECT_EQ(VESKShareIsEqual(s.get(), nullptr), 0);
}

}  // namespace

namespace {

class ShareDBFullDiskTest : public tavotest::LoopVolumes {};

TEST_F(ShareDBFullDiskTest, FailedDumpLeavesTheOldFileWhole) {
  std::string dir = Path("/etc/samba");
  std::string db = Path(TAVO_SHARE_DB_PATH);
  std::string keep = tavotest::ReadText(Path("/etc/samba/smb.conf"));
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs -o size=64k none '" + dir + "'"), 0);
  struct Unmount {
    std::string dir;
    ~Unmount() { tavotest::Sh("umount '" + dir + "'"); }
  } unmount{dir};
  tavotest::WriteText(dir + "/smb.conf", keep);
  std::string before = "[old]\n\tpath=" + Volume1() + "/old\n";
  tavotest::WriteText(db, before);

  tavo::SharePtr big(TAVOShareAlloc(nullptr));
  VESKShareNameSet(big.get(), "big");
  VESKSharePathSet(big.get(), (Volume1() + "/big").c_str());
  VESKShareCommentSet(big.get(), std::string(200 * 1024, 'x').c_str());
  tavo::ShareDBPtr h(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  ASSERT_TRUE(h);
  ASSERT_EQ(TAVOShareDBSet(h.get(), nullptr, big.get()), 0);
  EXPECT_EQ(TAVOShareDBDump(h.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NO_SPACE);
  EXPECT_EQ(tavotest::ReadText(db), before);
  TAVOSHARE *p = nullptr;
  EXPECT_EQ(TAVOShareGet("big", &p), -1);
  ASSERT_EQ(TAVOShareGet("old", &p), 0);
  TAVOShareFree(p);
  std::string left;
  tavotest::Sh("ls -A '" + dir + "'", &left);
  EXPECT_EQ(left, "smb.conf\nsmb.share.conf\n");  // no temporary file left behind
}

}  // namespace
