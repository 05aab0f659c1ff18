/* The in-place INI edit: the file it writes must read, section for section, as the whole-file
 * rewrite of the same changes would, whatever the text it starts from. */
#include "core_fixture.h"
#include "core_internal.h"

#include <tavo/errors.h>
#include <tavo/inifile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

/* The same changes made to the whole parsed document. */
void SetInDoc(tavo::IniDocument &doc, const std::string &name, const tavo::IniSection &s) {
  if (tavo::IniSection *old = doc.Find(name)) *old = s;
  else doc.sections.push_back(s);
}

void RemoveFromDoc(tavo::IniDocument &doc, const std::string &name) {
  for (auto it = doc.sections.begin(); it != doc.sections.end(); ++it)
    if (it->name == name) {
      doc.sections.erase(it);
      return;
    }
}

/* Sections of filler around [a] and [b], long enough to pass through the file scan's buffer
 * several times, with lines that cross its edges; extra goes in near the end. */
std::string LargeText(const std::string &extra) {
  std::string text = "; large\n";
  for (int i = 0; i < 3000; ++i) {
    text += "[s" + std::to_string(i) + "]\n\tpath=/volume1/s" + std::to_string(i) + "\n\tcomment=" +
            std::string(static_cast<size_t>(i % 97), 'c') + " [x]\n";
    if (i == 1000) text += "[a]\nk=v\n  [b]  \nx=1\n";
    if (i == 2000) text += "[long]\nk=" + std::string(150000, 'l') + "\n";
    if (i == 2900) text += extra;
  }
  return text;
}

/* A name of 64 characters or more, and one of its size that ends in the same character. */
const std::string kLong = std::string(70, 'L') + "|a";
const std::string kLongTwin = std::string(71, 'L') + "a";

/* Texts whose headers are hard to tell from other lines, read line by line by IniParse. */
const std::vector<std::string> &HardTexts() {
  static const std::vector<std::string> texts = {
      "",
      "; head\n\n[a]\nk = v\n# note\n[b]\nx=1\n[a]\nk2=v2\n",
      "[a]\nk=v\\\n[b]\nz=1\n[b]\ny=2",              // a continued line swallows a header
      "[a]\nk=v\\",                                  // continued into nothing
      "[b]\nx=1\n[a]\nk=v \\\\  \n",                 // two backslashes, then the end
      "[a]\n  \\\n[c]\nq=1\n",                       // a blank continued line joins a header
      "[a]\nk=v\\ \t\r\n[b]\r\nx=1\r\n[c]\n",           // blanks and CR after the backslash
      "[a]\n# note \\\n[b]\n; more \\\n[c]\n",          // notes never go on
      "x=1 \\\n[a]\nk=v\n",                           // nor does a line before any section
      "; c:\\dir\n[a]\nk=c:\\x\n[b]\n",                 // backslashes inside lines
      "pre\r\n[a]\r\nk=v\r\n[ b ]\r\nx = 1\r\n",
      "[a]\nk=v\n[b]\nnot a key line\n[c]\n",
      "[a]\nk=[v]\n \t[b]  \nx=1 [c]\n[c]",        // "[" within lines; a last line without newline
      "[ab]\nk=1\n[]\nk=2\n[b]\nx=1\n[cc]\n[a]\nk=3\n[c]\n",  // names within or next to others
      "\f[a]\v\nk=v\n\r[b]\nx=1\n\t \t[c] tail [x]\n",   // odd blanks before "[", text after "]"
      "[ a ]]\nk=v\n[a\t]\nk2=w\n; [b]\n# [c]\n",       // a name ends at the first "]"
      "\n\n[a]\n\n[b]\n\n[c]\n\n",
      "[a]\nk=v\\\n\n[b]\nx=1\\\ny=2\n[c]\\\n",                // lines go on into a blank line, a key, a header's end
      "[a]\nk=v\\\nw\\\n[b]\n[c]\nk=v \\ \n",                 // a chain into a header; the last line into nothing
      "[a]\nk=v\\\n[bad\n[c]\n",                                // a "[" line without "]" swallowed
      "[a]\nk=1\n[keep]\nk=v \\",                                 // a section kept goes on into nothing
      // Names around eight characters, bytes beyond ASCII, a last header shorter than eight.
      "[abcdefg]\nk=1\n[abcdefgh]\nk=2\n[abcdefghi]\nk=3\n[a]\nk=4\n[\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9]\n[b]\nx=\xff]\n[c]",
      "[\ta]\nk=1\n[b\r]\nx=1\n[ c\f]\nq=1\n[a ]\nk=2\n[\v]\n[ ]\ne=1\n",  // blanks inside the brackets
      "[" + kLongTwin + "]\nk=1\n[" + kLong + "]\nk=2\n[a]\n[ " + kLong + "\t]\nk=3\n",
  };
  return texts;
}

/* The names the edits below ask about, given to the scan, or not (each then found by a scan of
 * its own). */
const std::vector<std::vector<std::string>> kNameChoices = {
    {}, {"a", "b", "c", "zz", "n", "d", kLong, ""}, {"b", " a "}, {kLongTwin, "a"}};

void ExpectSameReading(const std::string &written, const tavo::IniDocument &expected, const std::string &from) {
  tavo::IniDocument got;
  ASSERT_TRUE(tavo::IniParse(written, got)) << from;
  EXPECT_EQ(got.preamble, expected.preamble) << from << "\n--- written:\n" << written;
  ASSERT_EQ(got.sections.size(), expected.sections.size()) << from << "\n--- written:\n" << written;
  for (size_t i = 0; i < got.sections.size(); ++i) {
    EXPECT_EQ(got.sections[i].name, expected.sections[i].name) << from << "\n--- written:\n" << written;
    EXPECT_EQ(got.sections[i].keys, expected.sections[i].keys) << from << "\n--- written:\n" << written;
  }
}

/* The edit reads text as IniParse does: it refuses the texts IniParse refuses, finds the same
 * sections with the same keys, whether their names were given to the scan or not, and with the
 * first section removed writes what the whole document would. */
void ExpectEditReadsAsIniParse(const std::string &text) {
  tavo::IniDocument doc;
  bool parsed = tavo::IniParse(text, doc);
  std::vector<std::string> names;
  for (const auto &section : doc.sections) names.push_back(section.name);
  for (const auto &given : {std::vector<std::string>{}, names}) {
    tavo::IniEdit edit;
    ASSERT_EQ(edit.Load(text, given), parsed) << text;
    if (!parsed) {
      EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT) << text;
      continue;
    }
    for (const auto &section : doc.sections) {
      tavo::IniSection got;
      ASSERT_TRUE(edit.Get(section.name, &got)) << text << " / " << section.name;
      EXPECT_EQ(got.keys, section.keys) << text << " / " << section.name;
    }
    EXPECT_FALSE(edit.Get("absent")) << text;
    if (doc.sections.empty()) continue;
    tavo::IniDocument less = doc;
    less.sections.erase(less.sections.begin());
    ASSERT_TRUE(edit.Remove(doc.sections.front().name)) << text;
    ExpectSameReading(edit.Format(), less, text);
  }
}

/* Header lines (and lines that are none) for either way of the scan: names around 8 bytes (the
 * word a name is first told by) and 32 (what one vector holds), bytes up to the space or beyond
 * ASCII within or around a name, several "[" on a line, headers without "]". */
std::vector<std::string> EdgeLines() {
  std::vector<std::string> lines = {"[a]", "[]", "[abcdefg]", "[abcdefgh]", "[a b]", "[ a]", "[a\t]", "[a\x01]",
                                    "[\x7f\xc3\xa9]", "\t [a]\r", "[a]]x[b]", "[a[b]", "x[a]", "k=[a]", "[[a]]",
                                    "[a", "[", "[a ]b\n[c"};
  for (size_t size : {30, 31, 32, 33, 40}) {
    lines.push_back("[" + std::string(size, 'n') + "]");
    lines.push_back("[" + std::string(size, 'n'));
  }
  return lines;
}

/* Each test runs with the scan of headers that uses AVX2 (where the processor has it) and with
 * the plain one: both must read every text as IniParse does. */
class IniEdit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { tavo::core::SetIniVectorScan(GetParam()); }
  void TearDown() override { tavo::core::SetIniVectorScan(true); }
};

std::string ScanName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "Vector" : "Plain"; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Scans, IniEdit, ::testing::Bool(), ScanName);

TEST_P(IniEdit, ReadsAndWritesAsTheWholeDocumentWould) {
  const tavo::IniSection newA{"a", Keys{{"k", "new"}, {"display name", "a"}}};
  const tavo::IniSection added{"n", Keys{{"x", "1"}}};
  const tavo::IniSection renamed{"d", Keys{{"from", "c"}}};
  for (const auto &names : kNameChoices) {
    for (const auto &text : HardTexts()) {
      tavo::IniDocument doc;
      ASSERT_TRUE(tavo::IniParse(text, doc)) << text;
      tavo::IniEdit edit;
      ASSERT_TRUE(edit.Load(text, names)) << text;
      for (const std::string &name : {"a", "b", "c", "zz", "", kLong.c_str(), kLongTwin.c_str()}) {
        tavo::IniSection got;
        const tavo::IniSection *want = doc.Find(name);
        ASSERT_EQ(edit.Get(name, &got), want != nullptr) << text << " / " << name;
        if (want) EXPECT_EQ(got.keys, want->keys) << text << " / " << name;
      }
      // Nothing changed: the text is written back as it was read.
      EXPECT_FALSE(edit.changed());
      ExpectSameReading(edit.Format(), doc, text);

      ASSERT_TRUE(edit.Set("a", newA));
      SetInDoc(doc, "a", newA);
      EXPECT_EQ(edit.Remove("b"), doc.Find("b") != nullptr);
      RemoveFromDoc(doc, "b");
      ASSERT_TRUE(edit.Add(added));
      doc.sections.push_back(added);
      EXPECT_FALSE(edit.Add(added));
      EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
      ASSERT_TRUE(edit.Set("c", renamed));
      SetInDoc(doc, "c", renamed);
      if (tavo::IniSection *d = doc.Find("c")) d->name = "d";
      // A rename onto a section that is there is refused.
      EXPECT_FALSE(edit.Set("a", tavo::IniSection{"n", {}}));
      EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
      EXPECT_TRUE(edit.changed());
      ExpectSameReading(edit.Format(), doc, text);
    }
  }
}

/* Every edge line at every place of the vector scan's 64-byte blocks and around the end of its
 * 2048-byte stretches, followed by more lines, by the end of the text, or ending it without its
 * newline; and a text of many headers a block. */
TEST_P(IniEdit, ReadsHeadersAsIniParseWhereverTheyStand) {
  std::vector<size_t> places;
  for (size_t at = 0; at < 72; ++at) places.push_back(at);
  for (size_t at = 2000; at < 2090; ++at) places.push_back(at);
  for (const std::string &line : EdgeLines())
    for (size_t at : places) {
      /* A section whose value ends the line just before at (blank lines for a place too close
       * to the start for it). */
      std::string before = at < 8 ? std::string(at, '\n') : "[p]\nk=" + std::string(at - 7, 'x') + "\n";
      for (const std::string after : {"\nk=v\n[z]\nq=1\n", "\n", ""}) ExpectEditReadsAsIniParse(before + line + after);
    }
  std::string dense;
  for (int i = 0; i < 300; ++i) dense += i % 7 ? "[a]\n" : "[b][c]\n";
  ExpectEditReadsAsIniParse(dense);
  ExpectEditReadsAsIniParse(dense + "[bad\n" + dense);
}

TEST_P(IniEdit, RefusesWhatIniParseRefuses) {
  tavo::IniEdit edit;
  for (const std::string text : {"[a]\nk=v\n[broken\n", "[a]\n \t[b\n]\n", "[a]\nk=v\n[b", "x\\\n[broken\n",
                                 "[a]\n; c:\\\n[b\n", "[a]\n[abcdefghijklmnop\n]\n", "[a]\n[abcdefghijk",
                                 "[abc\n]]]]]]]]]\n"}) {
    tavo::IniDocument doc;
    EXPECT_FALSE(tavo::IniParse(text, doc)) << text;
    EXPECT_FALSE(edit.Load(text)) << text;
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT) << text;
  }
  // A header swallowed by a continued line is no header.
  EXPECT_TRUE(edit.Load("[a]\nk=v\\\n[broken\n"));
  ASSERT_TRUE(edit.Load("[a]\nk=v\n"));
  EXPECT_FALSE(edit.Set("a", tavo::IniSection{"a", Keys{{"k", "x\n[evil]"}}}));
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(edit.Add(tavo::IniSection{"b]", {}}));
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(edit.changed());
}

/* The edit of a file (scanned through a buffer, written back from it in runs) writes what the
 * edit of the same text in memory formats, and finds the same sections. */
class IniEditFileTest : public coretest::TempRoot, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    coretest::TempRoot::SetUp();
    tavo::core::SetIniVectorScan(GetParam());
  }
  void TearDown() override {
    tavo::core::SetIniVectorScan(true);
    coretest::TempRoot::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Scans, IniEditFileTest, ::testing::Bool(), ScanName);

/* Headers, blanks before them, a CR LF and a line that goes on into the header on either side of
 * the edge of the scan's 64 KiB buffer, which a file is read through. */
std::vector<std::string> EdgeTexts() {
  std::vector<std::string> out;
  for (const std::string lineEnd : {"\n", "\\\n", "\\ \r\n"})
    for (const std::string header : {"[a]\n", "  \t[a]\r\n", "[b]\nk=v\r\n[a]"})
      for (size_t before = 1; before <= 8; ++before) {
        std::string text = "[s]\nk=";
        text += std::string(65536 - before - text.size() - lineEnd.size(), 'x') + lineEnd + header;
        out.push_back(text + "\nk=v\n[c]\nq=1\n");
      }
  return out;
}

TEST_P(IniEditFileTest, WritesWhatTheEditInMemoryFormats) {
  std::vector<std::string> texts = HardTexts();
  for (const auto &text : EdgeTexts()) texts.push_back(text);
  // Nothing asked about is there, and the last line has no newline: the sections go after it.
  texts.push_back("[x]\nk=v");
  texts.push_back("; only notes");
  texts.push_back(LargeText(""));
  texts.push_back(LargeText("[a]\nk2=again\n"));
  texts.push_back(LargeText("[s5]\nk=v\\\n[b]\n"));  // a backslash found only after many buffers
  const std::string path = Path("/etc/test.map");
  for (const auto &names : kNameChoices) {
    for (const auto &text : texts) {
      auto change = [](tavo::IniEdit &edit, std::vector<std::pair<std::string, std::string>> &seen) {
        tavo::IniSection a;
        if (edit.Get("a", &a)) seen = a.keys;
        tavo::IniSection longOne;
        if (edit.Get("long", &longOne)) seen.insert(seen.end(), longOne.keys.begin(), longOne.keys.end());
        EXPECT_TRUE(edit.Set("a", tavo::IniSection{"a", Keys{{"k", "new"}}}));
        edit.Remove("b");
        edit.Remove("s2999");
        EXPECT_TRUE(edit.Add(tavo::IniSection{"n", Keys{{"x", "1"}}}));
        return 1;
      };
      Keys inMemory, inFile;
      tavo::IniEdit edit;
      ASSERT_TRUE(edit.Load(text));
      change(edit, inMemory);
      const std::string want = edit.Format();

      Write(path, text);
      ASSERT_EQ(tavo::IniEditFile(path, names, [&](tavo::IniEdit &e) { return change(e, inFile); }), 0);
      EXPECT_EQ(inFile, inMemory) << text.substr(0, 80);
      EXPECT_TRUE(Read(path) == want) << text.substr(0, 80);
    }
  }
}

/* A file goes through the scan's 64 KiB buffer in runs that end after the last whole line in
 * it: a header at a run's start, in its last bytes or across the buffer's edge; a backslash in
 * a later run than a broken header, in the same block, or before a broken header it swallows.
 * The edit reads the sections IniParse reads, refuses what it refuses, and a section removed
 * leaves the others as they read. */
TEST_P(IniEditFileTest, ReadsHeadersAsIniParseAcrossTheBuffer) {
  const std::string path = Path("/etc/test.map");
  std::vector<std::string> texts;
  for (const std::string &line : {std::string("[a]"), std::string("  [a]"), "[" + std::string(31, 'a') + "]",
                                  std::string("[a"), std::string("[a]\nk=v\\")})
    for (size_t at = 65536 - 40; at < 65536 + 8; ++at)
      texts.push_back("[s]\nk=" + std::string(at - 7, 'x') + "\n" + line + "\nk=v\n[c]\nq=1\n");
  texts.push_back(LargeText("[broken\n") + "k=v\\\n");
  texts.push_back("[s]\n[bad\nk=v\\\n" + LargeText(""));
  texts.push_back("[s]\nk=v\\\n[bad\n" + LargeText(""));
  for (const auto &text : texts) {
    tavo::IniDocument doc;
    bool parsed = tavo::IniParse(text, doc);
    Write(path, text);
    int rc = tavo::IniEditFile(path, {"a", "c"}, [&](tavo::IniEdit &edit) {
      for (const std::string name : {"a", "c", "s", "s2999"}) {
        tavo::IniSection got;
        const tavo::IniSection *want = doc.Find(name);
        EXPECT_EQ(edit.Get(name, &got), want != nullptr) << name << " in " << text.substr(text.size() - 80);
        if (want) {
          EXPECT_EQ(got.keys, want->keys) << name << " in " << text.substr(text.size() - 80);
        }
      }
      return edit.Remove("a") ? 1 : 0;
    });
    ASSERT_EQ(rc == 0, parsed) << text.substr(text.size() - 80);
    if (!parsed) {
      EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
      EXPECT_TRUE(Read(path) == text);
      continue;
    }
    RemoveFromDoc(doc, "a");
    ExpectSameReading(Read(path), doc, text.substr(text.size() - 80));
  }
}

TEST_P(IniEditFileTest, RefusedOrFailedChangeLeavesTheFile) {
  const std::string path = Path("/etc/test.map");
  for (const std::string &broken : {LargeText("[broken\n"), LargeText("")}) {
    Write(path, broken);
    bool refused = broken.find("[broken") != std::string::npos;
    int rc = tavo::IniEditFile(path, {"a"}, [](tavo::IniEdit &edit) {
      edit.Remove("a");
      VESKCErrSet(ERR_NOT_FOUND);
      return -1;  // a change that fails after its edits
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VESKCErrGet(), refused ? ERR_BAD_FORMAT : ERR_NOT_FOUND);
    EXPECT_TRUE(Read(path) == broken);
  }
  // A change that changes nothing writes nothing, and leaves no temporary file behind.
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(tavo::IniEditFile(path, {"s5"}, [](tavo::IniEdit &edit) { return edit.Get("s5") ? 1 : -1; }), 0);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  for (const auto &entry : std::filesystem::directory_iterator(Path("/etc")))
    EXPECT_EQ(entry.path().filename().string().find(".test.map.tmp"), std::string::npos) << entry.path();
  // The file cut short in place under the edit (an editor that ignores the lock): the section
  // read again, or looked for by a scan of its own, is not there, and nothing is written.
  for (const auto &names : {std::vector<std::string>{"s2999"}, std::vector<std::string>{}}) {
    Write(path, LargeText(""));
    int rc = tavo::IniEditFile(path, names, [&](tavo::IniEdit &edit) {
      EXPECT_EQ(truncate(path.c_str(), 1000), 0);
      tavo::IniSection s;
      EXPECT_FALSE(edit.Get("s2999", &s));
      return edit.Set("s2999", tavo::IniSection{"s2999", Keys{{"k", "v"}}}) ? 1 : -1;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VESKCErrGet(), ERR_READ_FAILED);
    EXPECT_EQ(Read(path).size(), 1000u);
  }
  // Cut short after the section to change: only the copy of the text after it finds that out.
  Write(path, LargeText(""));
  int rc = tavo::IniEditFile(path, {"s5"}, [&](tavo::IniEdit &edit) {
    EXPECT_EQ(truncate(path.c_str(), 1000), 0);
    return edit.Set("s5", tavo::IniSection{"s5", Keys{{"k", "v"}}}) ? 1 : -1;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(VESKCErrGet(), ERR_READ_FAILED);
  EXPECT_EQ(Read(path).size(), 1000u);
}

/* The descriptor's offset does not matter, for a text read whole (one with a backslash) too. */
TEST_P(IniEditFileTest, ReadsTheFileFromItsStart) {
  const std::string path = Path("/etc/test.map");
  for (const std::string text : {"[a]\nk=v\n[b]\n", "[a]\nk=v\n[b]\nx=1\\\ny\n"}) {
    Write(path, text);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(text.size()));
    tavo::IniEdit edit;
    ASSERT_TRUE(edit.LoadFrom(fd, {"a"}));
    tavo::IniSection a;
    EXPECT_TRUE(edit.Get("a", &a)) << text;
    EXPECT_EQ(a.keys, (Keys{{"k", "v"}})) << text;
    EXPECT_TRUE(edit.Get("b")) << text;
    close(fd);
  }
}

/* A target the kernel cannot copy into (one opened to append refuses a splice): the runs go
 * through the buffer instead. */
TEST_P(IniEditFileTest, CopiesThroughTheBufferWhenTheKernelCannot) {
  const std::string path = Path("/etc/test.map"), copy = Path("/etc/copy.map");
  Write(path, LargeText("") + "[z]\nk=v");  // a last line without its newline, then a section added
  int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  tavo::IniEdit edit;
  ASSERT_TRUE(edit.LoadFrom(source, {"s1500"}));
  ASSERT_TRUE(edit.Set("s1500", tavo::IniSection{"s1500", Keys{{"k", "v"}}}));
  ASSERT_TRUE(edit.Add(tavo::IniSection{"n", Keys{{"x", "1"}}}));
  int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  EXPECT_EQ(edit.WriteTo(out), 0);
  close(out);
  EXPECT_TRUE(Read(copy) == edit.Format());
  close(source);
}
