/* INI and key-value files: round trips, refused input, failed writes, concurrent writers. */
#include "core_fixture.h"

#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/kvfile.h>
#include <tavo/szhash.h>
#include <tavo/szlist.h>

#include <sys/syscall.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the INI section calls and the key-value calls against files in a temporary /etc, then
// compares return values, error codes and the exact text left on disk. Tables built by MakeHash
// feed the section calls, and HashPtr releases them when a test ends. Calls that must fail are
// checked against a copy of the file's text read beforehand, so a partial change shows up. The
// last tests take away what an atomic replace needs, or run several processes against the same two
// files.
struct HashFree {
  void operator()(VESKSZHASH *h) const { VESKCSzHashFree(h); }
};
using HashPtr = std::unique_ptr<VESKSZHASH, HashFree>;

// The insert call takes the address of the table pointer, so ownership passes to HashPtr only
// after the last insert. Pairs go in as listed, and the round trip test relies on that order.
HashPtr MakeHash(const std::vector<std::pair<std::string, std::string>> &kv) {
  PVESKSZHASH h = VESKCSzHashAlloc(16);
  for (const auto &p : kv) VESKCSzHashSetValue(&h, p.first.c_str(), p.second.c_str());
  return HashPtr(h);
}

class ConfigFiles : public coretest::TempRoot {
 protected:
  // Only the folder is made here. Neither file exists until a test writes it, so some tests also
  // cover the first write to a missing file. The kv path is also the one the VESKCINFO calls write
  // to.
  void SetUp() override {
    TempRoot::SetUp();
    ini = Path("/etc/test.conf");
    kv = Path("/etc/tavoinfo.conf");
    TAVOFSMkdirP(Path("/etc").c_str(), 0755, -1, -1);
  }
  std::string ini, kv;
};

TEST_F(ConfigFiles, IniRoundTripKeepsOrderAndSamesSyntax) {
  // The comment value holds "=", ";" and brackets, all of which have a meaning elsewhere in the
  // syntax. Only the first "=" of a line may split it.
  auto h = MakeHash({{"path", "/volume1/a"}, {"comment", "x = y ; [not a section]"}, {"browseable", "yes"}});
  ASSERT_EQ(VESKCFileAddSection(ini.c_str(), "a", h.get(), "\t%s=%s\n"), 0);
  // A null table makes a section with no keys, which the later set call fills.
  ASSERT_EQ(VESKCFileAddSection(ini.c_str(), "B b", nullptr, "\t%s=%s\n"), 0);
  EXPECT_EQ(VESKCFileAddSection(ini.c_str(), "a", h.get(), "\t%s=%s\n"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  ASSERT_EQ(VESKCFileSetSectionValue(ini.c_str(), "B b", "k", "v"), 0);
  // Changing an existing key keeps its place: path remains the first line of [a] and does not move
  // to the end.
  ASSERT_EQ(VESKCFileSetSectionValue(ini.c_str(), "a", "path", "/volume2/a"), 0);
  EXPECT_EQ(Read(ini), "[a]\n\tpath=/volume2/a\n\tcomment=x = y ; [not a section]\n\tbrowseable=yes\n[B b]\n\tk=v\n");

  PVESKSZHASH got = nullptr;
  // The result is the number of keys, and the table handed back belongs to the caller, hence the
  // holder below.
  ASSERT_EQ(VESKCFileGetSection(ini.c_str(), "a", &got), 3);
  HashPtr hold(got);
  EXPECT_STREQ(VESKCSzHashKeyAt(got, 0), "path");
  EXPECT_STREQ(VESKCSzHashValueAt(got, 0), "/volume2/a");
  EXPECT_STREQ(VESKCSzHashGetValue(got, "comment"), "x = y ; [not a section]");
  PVESKSZHASH none = nullptr;
  // A missing section counts as zero keys, not as an error.
  EXPECT_EQ(VESKCFileGetSection(ini.c_str(), "A", &none), 0) << "section names are case-sensitive";
  VESKCSzHashFree(none);

  char buf[64];
  EXPECT_EQ(VESKCFileGetSectionValue(ini.c_str(), "a", "browseable", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(VESKCFileGetSectionValue(ini.c_str(), "a", "missing", buf, sizeof(buf)), 0);
  // "/volume2/a" needs 11 bytes with its terminator, so 4 must give an error and not a shortened
  // path.
  EXPECT_EQ(VESKCFileGetSectionValue(ini.c_str(), "a", "path", buf, 4), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);

  auto h2 = MakeHash({{"path", "/volume1/c"}});
  // This renames [a] to [c] and replaces its whole content: comment and browseable are gone from
  // the final text because h2 holds only path.
  ASSERT_EQ(VESKCFileSetSection(ini.c_str(), "a", "c", h2.get(), "\t%s=%s\n"), 0);
  EXPECT_EQ(VESKCFileSetSection(ini.c_str(), "c", "B b", h2.get(), "\t%s=%s\n"), -1) << "rename onto another section";
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  ASSERT_EQ(VESKCFileRemoveSection(ini.c_str(), "B b"), 0);
  ASSERT_EQ(VESKCFileRemoveSection(ini.c_str(), "B b"), 0) << "absent is fine";
  PVESKSZLIST names = nullptr;
  ASSERT_EQ(VESKCFileEnumSection(ini.c_str(), &names), 1);
  EXPECT_STREQ(VESKCSzListGet(names, 0), "c");
  VESKCSzListFree(names);
  EXPECT_EQ(Read(ini), "[c]\n\tpath=/volume1/c\n");
}

TEST_F(ConfigFiles, IniParseReadsSambaSyntax) {
  // The text mixes blanks around headers, keys and values, comments in both styles, a line without
  // "=", a repeated section and continued lines. The checks below fix what each of them turns
  // into.
  const std::string text =
      "# written by hand\n"
      "; global comment\n"
      "  [ share one ]  \n"
      "   path = /volume1/share one  \n"
      "# comment inside\n"
      "read only=yes\n"
      "no equals sign here\n"
      "[other]\n"
      "\tkey = a=b [c]\n"
      "\tlong = one \\  \n"
      "two\\\n"
      "\tread only = yes\n"
      "[share one]\n"
      "read only = no\n"
      "[empty]\n";
  tavo::IniDocument doc;
  ASSERT_TRUE(tavo::IniParse(text, doc));
  ASSERT_EQ(doc.preamble.size(), 2u);
  ASSERT_EQ(doc.sections.size(), 3u) << "a repeated section continues the first one";
  const tavo::IniSection *one = doc.Find("share one");
  ASSERT_NE(one, nullptr);
  // The comment and the line without "=" add no key. The second [share one] changes "read only"
  // from yes to no instead of adding a third.
  ASSERT_EQ(one->keys.size(), 2u);
  EXPECT_EQ(*one->Get("path"), "/volume1/share one");
  EXPECT_EQ(*one->Get("read only"), "no");
  EXPECT_EQ(*doc.Find("other")->Get("key"), "a=b [c]");
  // The backslash after "one " continues the line despite the blanks behind it, and "two\" takes
  // in the next line with its tab. What looks like a "read only" key is therefore part of this
  // value, and the lookup below finds none.
  EXPECT_EQ(*doc.Find("other")->Get("long"), "one two\tread only = yes") << "continued lines, as Samba reads them";
  EXPECT_EQ(doc.Find("other")->Get("read only"), nullptr);
  EXPECT_NE(doc.Find("empty"), nullptr);

  tavo::IniDocument again;
  ASSERT_TRUE(tavo::IniParse(tavo::IniFormat(doc), again));
  // Formatting may tidy the hand-written text, so the comparison is between two formatted results:
  // a second pass must change nothing.
  EXPECT_EQ(tavo::IniFormat(again), tavo::IniFormat(doc));
  EXPECT_FALSE(tavo::IniParse("[broken\nk=v\n", again));
}

/* Every refused name, key or value must leave the file byte for byte as it was. */
TEST_F(ConfigFiles, IniInputThatWouldAddLinesIsRefused) {
  auto base = MakeHash({{"path", "/volume1/a"}});
  ASSERT_EQ(VESKCFileAddSection(ini.c_str(), "a", base.get(), nullptr), 0);
  const std::string before = Read(ini);
  // Line breaks could start a new section or key. A "=" in the key would move the split, so that
  // "k=x" with "v" reads back as key k with value "x=v". A final backslash, even with blanks after
  // it, would swallow the next line.
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"a\n[evil]", "k", "v"}, {"a]x", "k", "v"},     {"[a", "k", "v"},          {"a\rb", "k", "v"},
      {"", "k", "v"},          {"a", "k\nx", "v"},    {"a", "k=x", "v"},         {"a", "[k", "v"},
      {"a", ";k", "v"},        {"a", "#k", "v"},      {"a", "", "v"},            {"a", "k", "v\n[evil]"},
      {"a", "k", "v\r\nx=y"},  {"a", "k", "c:\\"},    {"a", "k", "tail \\  "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
    // Clearing the error keeps the code of the previous case from satisfying the check below.
    VESKCErrSet(ERR_NONE);
    EXPECT_EQ(VESKCFileSetSectionValue(ini.c_str(), c.section, c.key, c.value), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
    auto h = MakeHash({{c.key, c.value}});
    // Section "a" already exists and would be refused as a duplicate, so cases whose fault is in
    // the key or value use the free name "new". Cases with a bad section name pass that name
    // itself.
    EXPECT_EQ(VESKCFileAddSection(ini.c_str(), c.section[0] && !strchr(c.section, '\n') && !strpbrk(c.section, "[]\r") ? "new" : c.section, h.get(), nullptr), -1);
    EXPECT_EQ(VESKCFileSetSection(ini.c_str(), "a", c.section, h.get(), nullptr), -1);
    EXPECT_EQ(Read(ini), before);
  }
  /* Harmless look-alikes are stored and read back as they are. */
  ASSERT_EQ(VESKCFileSetSectionValue(ini.c_str(), "a", "k]", "x=[y] ; z # w"), 0);
  char buf[64];
  ASSERT_EQ(VESKCFileGetSectionValue(ini.c_str(), "a", "k]", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "x=[y] ; z # w");
  PVESKSZLIST names = nullptr;
  // One section means that none of the refused calls left a "new" or "evil" section behind.
  EXPECT_EQ(VESKCFileEnumSection(ini.c_str(), &names), 1);
  VESKCSzListFree(names);
}

TEST_F(ConfigFiles, KeyValueRoundTrip) {
  Write(kv, "# model file\nplain=bare value\nquoted=\"q v\"\n\ndup=\"1\"\ndup=\"2\"\n");
  char buf[64];
  // The result is the length of the value, 10 for "bare value". Surrounding quotes are not part of
  // it, so "q v" counts 3.
  EXPECT_EQ(VESKCFileGetKeyValue(kv.c_str(), "plain", buf, sizeof(buf), 0), 10);
  EXPECT_STREQ(buf, "bare value");
  EXPECT_EQ(VESKCFileGetKeyValue(kv.c_str(), "quoted", buf, sizeof(buf), 0), 3);
  EXPECT_STREQ(buf, "q v");
  EXPECT_EQ(VESKCFileGetKeyValue(kv.c_str(), "absent", buf, sizeof(buf), 0), 0);
  EXPECT_EQ(VESKCFileGetKeyValue(Path("/etc/none").c_str(), "plain", buf, sizeof(buf), 0), 0);
  EXPECT_EQ(VESKCFileGetKeyValue(kv.c_str(), "plain", buf, 5, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);

  // A set call always writes the value in quotes, even where it stood bare, and leaves the comment
  // and the empty line alone. Setting dup turns its two lines into one, so no older value remains.
  ASSERT_EQ(VESKCFileSetKeyValue(kv.c_str(), "plain", "new", 0), 0);
  ASSERT_EQ(VESKCFileSetKeyValue(kv.c_str(), "dup", "3", 0), 0);
  ASSERT_EQ(VESKCFileSetKeyValue(kv.c_str(), "added", "a = b", 0), 0);
  ASSERT_EQ(VESKCFileRemoveKey(kv.c_str(), "quoted"), 0);
  ASSERT_EQ(VESKCFileRemoveKey(kv.c_str(), "quoted"), 0);
  EXPECT_EQ(Read(kv), "# model file\nplain=\"new\"\n\ndup=\"3\"\nadded=\"a = b\"\n");
  EXPECT_NE(VESKCFileCheckKeyValue(kv.c_str(), "added", "a = b", 0), 0);
  // The whole value must match; "a" is only the start of "a = b".
  EXPECT_EQ(VESKCFileCheckKeyValue(kv.c_str(), "added", "a", 0), 0);

  const std::string before = Read(kv);
  // The first value would close its own quotes: k="a" on one line and x="y" on the next, a second
  // key nobody set. The other cases would break the quoting, the line or the key name.
  for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
           {"k", "a\"\nx=\"y"}, {"k", "a\nb"}, {"k", "a\"b"}, {"k=x", "v"}, {"k\nx", "v"}, {"", "v"}, {" k", "v"}}) {
    SCOPED_TRACE(std::string(k) + "|" + v);
    EXPECT_EQ(VESKCFileSetKeyValue(kv.c_str(), k, v, 0), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(Read(kv), before);

  ASSERT_EQ(VESKCFileSetKeyValue(Path("/etc/fresh.conf").c_str(), "a", "1", 0), 0) << "created when missing";
  EXPECT_EQ(Read(Path("/etc/fresh.conf")), "a=\"1\"\n");
}

TEST_F(ConfigFiles, SystemConfigurationFallsBackToDefaults) {
  Write(Path("/etc.defaults/tavoinfo.conf"), "supportNFS=\"yes\"\nusbcopy=\"yes\"\n");
  Write(kv, "usbcopy=\"no\"\n");
  char buf[16];
  // supportNFS stands only in the defaults file, so its "yes" gives 3. usbcopy stands in both, and
  // the "no" from /etc wins.
  EXPECT_EQ(VESKCINFOGetKeyValue("supportNFS", buf, sizeof(buf)), 3);
  EXPECT_EQ(VESKCINFOGetKeyValue("usbcopy", buf, sizeof(buf)), 2);
  EXPECT_STREQ(buf, "no");
  ASSERT_EQ(VESKCINFOSetKeyValue("sdcopy", "yes"), 0);
  // Only the file in /etc is written, and the defaults are not copied into it.
  EXPECT_EQ(Read(kv), "usbcopy=\"no\"\nsdcopy=\"yes\"\n");
}

/* The temporary name of this thread's atomic write, made unusable. */
TEST_F(ConfigFiles, FailedWriteLeavesOldFileWhole) {
  auto h = MakeHash({{"path", "/volume1/a"}});
  ASSERT_EQ(VESKCFileAddSection(ini.c_str(), "a", h.get(), nullptr), 0);
  ASSERT_EQ(VESKCFileSetKeyValue(kv.c_str(), "a", "1", 0), 0);
  const std::string iniBefore = Read(ini), kvBefore = Read(kv);
  // The temporary name is a dot, the file name and this suffix of process and thread id. The test
  // has to build the same name as the writer, or the blocking folder below would stand in nobody's
  // way.
  std::string suffix = ".tmp." + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid));
  for (const std::string &target : {ini, kv}) {
    std::string tmp = Path("/etc/.") + target.substr(target.rfind('/') + 1) + suffix;
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    // A file inside keeps the folder from being cleared away by a plain rmdir.
    Write(tmp + "/keep", "x");
  }
  EXPECT_EQ(VESKCFileSetSectionValue(ini.c_str(), "a", "k", "v"), -1);
  EXPECT_EQ(VESKCFileSetKeyValue(kv.c_str(), "b", "2", 0), -1);
  EXPECT_EQ(Read(ini), iniBefore);
  EXPECT_EQ(Read(kv), kvBefore);

  // A name of 300 characters is over the 255 that Linux file systems commonly allow, so the file
  // cannot be created.
  std::string longPath = Path("/etc/") + std::string(300, 'x');
  EXPECT_EQ(VESKCFileSetSectionValue(longPath.c_str(), "a", "k", "v"), -1);

  // Root is not bound by the folder's mode. The blocking folder goes first, so that the failure
  // comes from the permissions, and write permission returns before TearDown has to empty the
  // folder.
  if (geteuid() != 0) {
    VESKCopyRemoveDir((Path("/etc/.test.conf") + suffix).c_str());
    ASSERT_EQ(chmod(Path("/etc").c_str(), 0555), 0);
    EXPECT_EQ(VESKCFileSetSectionValue(ini.c_str(), "a", "k", "v"), -1);
    chmod(Path("/etc").c_str(), 0755);
    EXPECT_EQ(Read(ini), iniBefore);
  }
}

/* A folder its writer may enter and write but not read (mode 0300): the replace still works,
 * only the sweep of stale copies and the folder's sync are left out. */
TEST_F(ConfigFiles, ReplaceInAFolderTheWriterCannotRead) {
  // The sandbox root is private, so the folder stands where anyone may enter.
  char top[] = "/tmp/tavo-writeonly-XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  // mkdtemp makes the folder 0700. Mode 0711 lets the other user pass through to "writeonly"
  // without being able to list this level.
  ASSERT_EQ(chmod(top, 0711), 0);
  const std::string dir = std::string(top) + "/writeonly";
  ASSERT_EQ(mkdir(dir.c_str(), 0300), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first, since after setuid the process no longer has the right to do
    // it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(tavo::WriteFileAtomic(dir + "/f", "text", 0644) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(dir + "/f"), "text");
  VESKCopyRemoveDir(top);
}

/* Each child changes its own section or keys; the per-file lock keeps every change. */
TEST_F(ConfigFiles, ConcurrentWritersLoseNothing) {
  // In total 6 x 25 = 150 changes go to each file. Separate processes are used, so a lock that
  // worked only between threads would not be enough.
  constexpr int kProcs = 6, kKeys = 25;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      std::string section = "s" + std::to_string(p);
      for (int k = 0; k < kKeys; ++k) {
        // Since k stays below 100, no two writers share a value: process 3 writes 307 for k7. A
        // mixed-up entry is therefore noticed, not just a lost one.
        std::string key = "k" + std::to_string(k), value = std::to_string(p * 100 + k);
        bad += VESKCFileSetSectionValue(ini.c_str(), section.c_str(), key.c_str(), value.c_str()) != 0;
        bad += VESKCFileSetKeyValue(kv.c_str(), (section + key).c_str(), value.c_str(), 0) != 0;
      }
      // _exit ends the child at once, so it does not go on to run the parent's remaining tests.
      _exit(bad ? 1 : 0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) EXPECT_EQ(Reap(pid), 0);
  for (int p = 0; p < kProcs; ++p) {
    PVESKSZHASH h = nullptr;
    std::string section = "s" + std::to_string(p);
    // A writer that replaced the file from an outdated read would drop other sections' keys, and
    // the count would fall below 25.
    EXPECT_EQ(VESKCFileGetSection(ini.c_str(), section.c_str(), &h), kKeys) << section;
    VESKCSzHashFree(h);
    for (int k = 0; k < kKeys; ++k) {
      char buf[16];
      std::string key = section + "k" + std::to_string(k);
      EXPECT_GT(VESKCFileGetKeyValue(kv.c_str(), key.c_str(), buf, sizeof(buf), 0), 0) << key;
      EXPECT_EQ(std::string(buf), std::to_string(p * 100 + k));
    }
  }
}

}  // namespace
