/* The in-place INI edit: the file it writes must read, section for section, as the whole-file
 * rewrite of the same changes would, whatever the text it starts from. */
#include "core_fixture.h"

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

}  // namespace

TEST(IniEdit, ReadsAndWritesAsTheWholeDocumentWould) {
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

TEST(IniEdit, RefusesWhatIniParseRefuses) {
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
class IniEditFileTest : public coretest::TempRoot {};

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

TEST_F(IniEditFileTest, WritesWhatTheEditInMemoryFormats) {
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

TEST_F(IniEditFileTest, RefusedOrFailedChangeLeavesTheFile) {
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

/* A target the kernel cannot copy into (one opened to append refuses a splice): the runs go
 * through the buffer instead. */
TEST_F(IniEditFileTest, CopiesThroughTheBufferWhenTheKernelCannot) {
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
