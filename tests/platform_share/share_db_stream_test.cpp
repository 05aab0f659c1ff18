/* A writer's snapshot read through a small buffer: it reads and writes what the snapshot of the
 * whole text reads and writes, and a file cut short under it fails instead of being copied half. */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tavo/errors.h>

#include "core_internal.h"
#include "share_internal.h"

namespace {

using tavo::share::Snapshot;

/* The text in an anonymous file, for the streamed parse to read. */
tavo::core::Fd FileOf(const std::string &text) {
  tavo::core::Fd fd(memfd_create("db", MFD_CLOEXEC));
  EXPECT_TRUE(fd.ok());
  EXPECT_TRUE(tavo::core::WriteAll(fd.get(), text.data(), text.size()));
  return fd;
}

/* What WritePieces writes for the snapshot (its spans read through its source). */
std::string Written(const Snapshot &snap, int *code = nullptr) {
  std::string formatted;
  auto pieces = tavo::share::SplicePieces(snap, formatted);
  tavo::core::Fd out(memfd_create("out", MFD_CLOEXEC));
  int rc = tavo::share::WritePieces(pieces, snap.source, out.get());
  if (code) *code = rc;
  std::string text(static_cast<size_t>(lseek(out.get(), 0, SEEK_END)), '\0');
  EXPECT_TRUE(tavo::core::PreadAll(out.get(), 0, text.data(), text.size()) || text.empty());
  return text;
}

/* kEditThenIndex: a record made from its header and changed, then the whole database made;
 * kAddThenFind: an added section looked up again; kRename: a section renamed, then both names
 * looked up; kLookUps: the section read, then the other names looked up and the last one
 * removed, then the whole database made. */
enum Change { kNone, kEdit, kDelete, kAdd, kIndexThenEdit, kEditThenIndex, kAddThenFind, kRename, kLookUps };

/* The change a writer makes, on the snapshot of the text or the streamed one alike. */
void Apply(Snapshot &snap, Change change, const std::string &name, const std::vector<std::string> &names) {
  if (change == kAdd || change == kNone || change == kAddThenFind) {
    if (change != kNone) {
      tavo::share::KeyViews kept = snap.KeepKeys({{"", "added"}, {"path", "/v/added"}});
      snap.Append(kept[0].value, tavo::share::KeyViews(kept.begin() + 1, kept.end()));
    }
    if (change == kAddThenFind) {
      long at = snap.FindOne("ADDED");
      ASSERT_GE(at, 0);
      EXPECT_EQ(snap.At(static_cast<size_t>(at)).keys.at(0).value, "/v/added");
      EXPECT_EQ(snap.FindOne("ADDED"), at);
      EXPECT_EQ(snap.At(static_cast<size_t>(snap.FindOne("added"))).name, "added");
    }
    return;
  }
  if (change == kIndexThenEdit) snap.Index();
  long at = snap.FindOne(name);
  ASSERT_GE(at, 0) << name;
  snap.ReadKeys(static_cast<size_t>(at));
  if (change == kDelete) {
    snap.Erase(static_cast<size_t>(at));
    EXPECT_EQ(snap.FindOne(name), -1);
    return;
  }
  if (change == kLookUps) {
    for (const std::string &other : names) {
      long found = snap.FindOne(other);
      if (!other.empty()) ASSERT_GE(found, 0) << other;
    }
    long last = snap.FindOne(names.back());
    ASSERT_GE(last, 0);
    snap.Erase(static_cast<size_t>(last));
    EXPECT_EQ(snap.FindOne(names.back()), -1);
    snap.Index();
    return;
  }
  auto &sec = snap.At(static_cast<size_t>(at));
  sec.keys = snap.KeepKeys({{"comment", "changed"}});
  sec.keysRead = true;
  sec.text = {};
  if (change == kRename) {
    sec.name = snap.Keep(std::string("renamed"));
    sec.last = 0;
    snap.Reindex();
    long found = snap.FindOne("RENAMED");
    ASSERT_GE(found, 0);
    EXPECT_EQ(snap.At(static_cast<size_t>(found)).name, "renamed");
    if (name != "renamed") EXPECT_EQ(snap.FindOne(name), -1);
  }
  if (change == kEditThenIndex) snap.Index();
}

std::vector<std::string> HardTexts() {
  const std::string edge(64 * 1024, 'x');
  std::vector<std::string> texts = {
      "",
      "# only a note",
      "# notes\n\nkey before = any\n",
      "[a]\npath=/v/a\n[b]\npath=/v/b",  // no newline at the end
      "[a]\r\npath = /v/a\r\n  [ B ]  \r\n comment = x [y]\r\n",
      "; first\n  [a]\n\tpath=/v/a\nx = [not a header]\n[b\npath=/v/b\n[]\n[c]]\n",
      "[a]\npath=/v/a\n[b]\ncomment=1\n[A]\ncomment=2\n[B]\n[a]\nread only = yes\n",
      "[a]\n" + std::string(200000, ';') + "\n[b]\npath=/v/b\n",  // a line longer than the buffer
      "[a]\ncomment = one \\\n  two\n[b]\npath=/v/b\n",             // read whole
      "[a\\]\npath=/v/a\n[b] ; \\\npath=/v/b\n",                   // a backslash in a header
      "\t[ a ]\npath=/v/a\n[ab]\n[A]\ncomment=x\n [a b] \n[a]",      // like names, a last header
  };
  /* Many headers of like names, far enough from the end of the text that the scan passing over
   * other names' headers runs: names that differ only in their last character or in case, a
   * blank after "[" or before "]", a name that is a longer one's start, "[" inside values. */
  std::string like;
  for (int i = 0; i < 40; ++i) {
    like += "[s0500" + std::to_string(i % 10) + "]\npath=/v/" + std::to_string(i) + "\n";
    if (i % 7 == 0) like += "comment = [s05000]\n";
    if (i % 9 == 0) like += " [S05000 ]\ncomment=blank\n";
    if (i % 11 == 0) like += "[\ts05000]\n[s050000]\n[s05000 x]\n";
  }
  texts.push_back(like);
  std::string big = "[big]\n";
  while (big.size() < 150000) big += "\tkey" + std::to_string(big.size()) + " = value\n";
  texts.push_back(big + "[after]\npath=/v/after\n");
  /* A header, or the blanks before it, on either side of the buffer's edge. */
  for (int d = -4; d <= 4; ++d) {
    std::string t = "[a]\n#" + edge.substr(0, edge.size() - 6 + d) + "\n  [b]\npath=/v/b\n";
    texts.push_back(t);
    texts.push_back("#" + edge.substr(0, edge.size() - 2 + d) + "\n[a]\npath=/v/a\n[b]\n");
  }
  return texts;
}

TEST(ShareDBStream, ReadsAndWritesAsTheWholeText) {
  for (const std::string &text : HardTexts()) {
    SCOPED_TRACE(text.substr(0, 80));
    Snapshot whole, loaded, streamed;
    ASSERT_TRUE(tavo::share::ParseDatabase(text, whole));
    tavo::share::ParseDatabaseHeaders(std::make_shared<const std::string>(text), loaded);
    tavo::core::Fd fd = FileOf(text);
    ASSERT_TRUE(tavo::share::ParseDatabaseFrom(fd.get(), streamed));
    /* The table of every header, made before anything was looked up. */
    Snapshot table = streamed;
    ASSERT_EQ(table.Count(), loaded.sections.size());
    EXPECT_EQ(table.preamble, loaded.preamble);
    EXPECT_EQ(table.preambleText, loaded.preambleText);
    EXPECT_EQ(table.preambleVerbatim, loaded.preambleVerbatim);
    {
      Snapshot every = table;
      for (size_t i = 0; i < every.Count(); ++i) {
        every.ReadKeys(i);
        EXPECT_EQ(every.At(i).text, loaded.sections[i].text) << i;
        EXPECT_EQ(every.At(i).name, loaded.sections[i].name) << i;
      }
      EXPECT_FALSE(every.Failed());
    }
    std::vector<std::string> names = {""};
    for (const auto &sec : whole.sections) names.emplace_back(sec.name);
    for (Change change : {kNone, kEdit, kDelete, kAdd, kIndexThenEdit, kEditThenIndex, kAddThenFind, kRename, kLookUps}) {
      for (const std::string &name : names) {
        if ((change == kNone || change == kAdd || change == kAddThenFind) != name.empty()) continue;
        SCOPED_TRACE(std::to_string(change) + " " + name);
        /* b: the lazy snapshot; c: the one whose header table was made first. */
        Snapshot a = loaded, b = streamed, c = table;
        Apply(a, change, name, names);
        Apply(b, change, name, names);
        Apply(c, change, name, names);
        std::string expected = tavo::share::SpliceDatabase(a);
        for (Snapshot *s : {&b, &c}) {
          int code = -1;
          EXPECT_EQ(Written(*s, &code), expected);
          EXPECT_EQ(code, 0);
          EXPECT_EQ(tavo::share::SpliceDatabase(*s), expected);
          EXPECT_FALSE(s->Failed());
        }
        if (change == kNone) {
          EXPECT_EQ(expected.substr(0, text.size()), text);
        }
      }
    }
  }
}

TEST(ShareDBStream, AFileCutShortOrGrownFailsInsteadOfBeingCopiedHalf) {
  const std::string text = "[a]\npath=/v/a\n[b]\npath=/v/b\ncomment=last\n";
  for (bool grown : {false, true}) {
    for (bool lookedUpFirst : {false, true}) {
      for (Change change : {kEdit, kAdd, kIndexThenEdit}) {
        SCOPED_TRACE(std::to_string(change) + (grown ? " grown" : " cut") + (lookedUpFirst ? " after a look-up" : ""));
        tavo::core::Fd fd = FileOf(text);
        Snapshot snap;
        ASSERT_TRUE(tavo::share::ParseDatabaseFrom(fd.get(), snap));
        long at = lookedUpFirst ? snap.FindOne("b") : -1;
        if (lookedUpFirst) ASSERT_GE(at, 0);
        if (grown) ASSERT_TRUE(tavo::core::WriteAll(fd.get(), "[c]\n", 4));
        else ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(text.size() - 8)), 0);
        if (change == kAdd) {
          Apply(snap, kAdd, "", {});
          int code = 0;
          std::string written = Written(snap, &code);
          if (!grown || !lookedUpFirst) {
            EXPECT_TRUE(snap.Failed() || code == ERR_READ_FAILED);
          } else {
            /* The dump's check of the size tells the grown file (TAVOShareDBDump). */
            EXPECT_EQ(written.substr(0, text.size()), text);
          }
          continue;
        }
        if (change == kIndexThenEdit) snap.Index();
        else if (!lookedUpFirst) at = snap.FindOne("b");
        if (at >= 0 && change == kEdit) snap.ReadKeys(static_cast<size_t>(at));
        if (grown && lookedUpFirst && change == kEdit) continue;  // the text of b is still whole
        EXPECT_TRUE(snap.Failed());
      }
    }
  }
}

}  // namespace

TEST(ScratchBuffer, LeasesHeldAtOnceNeverShareABufferAndAFreedOneIsReused) {
  const char *first;
  {
    std::vector<std::unique_ptr<tavo::core::ScratchBuffer>> held;
    for (int i = 0; i < 5; ++i) {  // more than the process keeps
      held.push_back(std::make_unique<tavo::core::ScratchBuffer>());
      EXPECT_GE(held.back()->size(), tavo::core::kScratchBytes);
      for (size_t j = 0; j + 1 < held.size(); ++j) EXPECT_NE(held[j]->data(), held.back()->data());
    }
    first = held.front()->data();
  }
  tavo::core::ScratchBuffer again;
  EXPECT_EQ(again.data(), first);
}

TEST(ShareDBStream, TheSpansAreCopiedIntoAPipeToo) {
  const std::string text = "# notes\n[a]\npath=/v/a\n[b]\npath=/v/b\n[c]\npath=/v/c\n";
  tavo::core::Fd fd = FileOf(text);
  Snapshot snap;
  ASSERT_TRUE(tavo::share::ParseDatabaseFrom(fd.get(), snap));
  Apply(snap, kEdit, "b", {});
  std::string formatted;
  auto pieces = tavo::share::SplicePieces(snap, formatted);
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  tavo::core::Fd in(pipe[0]), out(pipe[1]);
  ASSERT_EQ(tavo::share::WritePieces(pieces, snap.source, out.get()), 0);
  out.Reset();
  std::string got(4096, '\0');
  ssize_t n = read(in.get(), got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, tavo::share::SpliceDatabase(snap));
  EXPECT_EQ(got, Written(snap));
}
