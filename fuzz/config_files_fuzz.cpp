// Fuzz target for the share database and INI readers and writers: whatever they read, they
// write back with the same meaning. For any text x that parses,
//   parse(format(parse(x))) == parse(x)   and   format(parse(format(parse(x)))) == format(parse(x)).
// The share database's writer reads the headers as the whole parse does (repeated sections
// merged when it builds its index, or when it looks up their name), copies the text of sections
// left alone and writes the same meaning whichever sections it formats, changes or drops.
// Its snapshot read from the file, which knows only the sections looked up until the whole
// database is asked for, reads and writes as the one of the whole text, with other names looked
// up before the change and the table of every header made after it or not.
// The share database's one-section look-up reads every section as the whole parse does.
// The INI module's in-place edit, from the text or streamed from a file and with either scan of
// its headers, refuses what the whole parse refuses, reads every section as it does, and with
// one section removed writes the whole parse less that section.
// The first byte of an input picks the reader (even: share database, odd: INI module).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tavo/inifile.h>

#include "core_internal.h"
#include "share_internal.h"

namespace {

bool Same(const tavo::share::Snapshot &a, const tavo::share::Snapshot &b) {
  return a.preamble == b.preamble && a.sections == b.sections;
}

bool Same(const tavo::IniDocument &a, const tavo::IniDocument &b) {
  if (a.preamble != b.preamble || a.sections.size() != b.sections.size()) return false;
  for (size_t i = 0; i < a.sections.size(); ++i)
    if (a.sections[i].name != b.sections[i].name || a.sections[i].keys != b.sections[i].keys) return false;
  return true;
}

[[noreturn]] void Fail(const char *what, const std::string &text);

/* The text in an anonymous file, for the writer's parse that reads through a small buffer. */
tavo::core::Fd FileOf(const std::string &text) {
  tavo::core::Fd fd(memfd_create("db", MFD_CLOEXEC));
  if (!fd.ok() || !tavo::core::WriteAll(fd.get(), text.data(), text.size())) abort();
  return fd;
}

/* A writer's snapshot: the headers of the text, or (streamed) of the file holding it. */
void WriterParse(const std::string &text, bool streamed, int fd, tavo::share::Snapshot &out) {
  if (!streamed) tavo::share::ParseDatabaseHeaders(std::make_shared<const std::string>(text), out);
  else if (!tavo::share::ParseDatabaseFrom(fd, out)) Fail("the streamed header parse", text);
}

/* Also read in pieces as small as a few bytes, handed over a few bytes at a time. */
void CheckLookUps(const std::string &text, unsigned char shape) {
  tavo::share::Snapshot whole;
  if (!tavo::share::ParseDatabase(text, whole)) return;
  const size_t piece = 1 + shape % 16, step = 1 + shape / 16;
  for (const auto &section : whole.sections) {
    std::string written;
    tavo::share::KeyList keys;
    if (!tavo::share::FindSection(text, section.name, written, keys) || written != section.name ||
        keys != tavo::share::OwnedKeys(section.keys))
      Fail("the one-section look-up", text);
    size_t at = 0;
    auto read = [&](char *buf, size_t room) -> long {
      size_t n = std::min({room, step, text.size() - at});
      memcpy(buf, text.data() + at, n);
      at += n;
      return static_cast<long>(n);
    };
    if (tavo::share::FindSectionReading(read, piece, section.name, written, keys) != 1 || written != section.name ||
        keys != tavo::share::OwnedKeys(section.keys))
      Fail("the one-section look-up reading in pieces", text);
  }
}

/* Formats every other section (which ones by shape), drops one and appends one, then checks
 * that the written text reads as the snapshot says. */
void CheckSplice(const std::string &text, unsigned char shape) {
  tavo::share::Snapshot snap;
  if (!tavo::share::ParseDatabase(text, snap)) return;
  /* A writer's parse reads the headers only and each section's keys when asked. */
  tavo::share::Snapshot lazy;
  if (!tavo::share::ParseDatabaseHeaders(std::make_shared<const std::string>(text), lazy)) Fail("the header parse", text);
  lazy.Index();
  for (size_t i = 0; i < lazy.sections.size(); ++i) {
    lazy.ReadKeys(i);
    if (lazy.sections[i].text != snap.sections[i].text) Fail("the header parse", text);
  }
  if (!Same(snap, lazy) || lazy.preambleVerbatim != snap.preambleVerbatim || lazy.preambleText != snap.preambleText)
    Fail("the header parse", text);
  tavo::core::Fd fd = FileOf(text);
  tavo::share::Snapshot streamed;
  WriterParse(text, true, fd.get(), streamed);
  {
    /* Each section's text read from the file, before the index merges repeated sections. */
    tavo::share::Snapshot headers, unmerged = streamed;
    tavo::share::ParseDatabaseHeaders(std::make_shared<const std::string>(text), headers);
    if (unmerged.Count() != headers.sections.size()) Fail("the streamed header parse", text);
    for (size_t i = 0; i < unmerged.Count(); ++i) {
      unmerged.ReadKeys(i);
      if (unmerged.At(i).text != headers.sections[i].text || unmerged.At(i).name != headers.sections[i].name)
        Fail("the streamed header parse", text);
    }
  }
  streamed.Index();
  for (size_t i = 0; i < streamed.sections.size(); ++i) streamed.ReadKeys(i);
  if (streamed.Failed() || !Same(snap, streamed) || streamed.preambleVerbatim != snap.preambleVerbatim ||
      streamed.preambleText != snap.preambleText)
    Fail("the streamed header parse", text);
  for (size_t i = shape % 2; i < snap.sections.size(); i += 2) snap.sections[i].text = {};
  if (!snap.sections.empty() && shape & 4) snap.Erase((shape / 8) % snap.sections.size());
  tavo::share::KeyList added{{"", "added"}, {"path", "/v/added"}};
  tavo::share::KeyViews kept = snap.KeepKeys(added);
  snap.Add(kept[0].value, tavo::share::KeyViews(kept.begin() + 1, kept.end()));
  tavo::share::Snapshot again;
  if (!tavo::share::ParseDatabase(tavo::share::SpliceDatabase(snap), again) || !Same(snap, again))
    Fail("the share database's writer", text);
}

/* A writer without the index looks up one name (which by shape) and changes or removes that
 * section; the other sections, repeated or not, are copied as they stand. What it writes must
 * read as the whole parse with that one change. */
void CheckOneChange(const std::string &text, unsigned char shape, bool streamed) {
  tavo::share::Snapshot whole;
  if (!tavo::share::ParseDatabase(text, whole) || whole.sections.empty()) return;
  size_t k = (shape / 4) % whole.sections.size();
  std::string name(whole.sections[k].name);
  tavo::core::Fd fd = streamed ? FileOf(text) : tavo::core::Fd();
  tavo::share::Snapshot lazy;
  WriterParse(text, streamed, fd.get(), lazy);
  /* Another name looked up first (its repeats merged too, which the whole parse did already). */
  if (shape & 1) lazy.FindOne(whole.sections[(k + 1 + shape / 64) % whole.sections.size()].name);
  long at = lazy.FindOne(name);
  if (at >= 0) lazy.ReadKeys(static_cast<size_t>(at));
  if (at < 0 || !(lazy.At(static_cast<size_t>(at)) == whole.sections[k])) Fail("the writer's look-up", text);
  if (lazy.FindOne(name) != at) Fail("the writer's look-up", text);
  if (shape & 2) {
    whole.Erase(k);
    lazy.Erase(static_cast<size_t>(at));
  } else {
    for (tavo::share::Snapshot *s : {&whole, &lazy}) {
      auto &sec = s->At(s == &whole ? k : static_cast<size_t>(at));
      sec.keys = s->KeepKeys({{"comment", "changed"}});
      sec.keysRead = true;
      sec.text = {};
    }
  }
  if (shape & 128) lazy.Count();  // the table of every header made after the change
  tavo::share::Snapshot again;
  if (lazy.Failed() || !tavo::share::ParseDatabase(tavo::share::SpliceDatabase(lazy), again) || !Same(whole, again))
    Fail("the writer's one change", text);
}

void CheckIniEdit(const std::string &text, unsigned char shape) {
  tavo::IniDocument whole;
  bool parsed = tavo::IniParse(text, whole);
  std::vector<std::string> names;
  if (shape & 2)
    for (const auto &section : whole.sections) names.push_back(section.name);
  tavo::core::Fd fd = FileOf(text);
  for (bool vector : {true, false}) {
    tavo::core::SetIniVectorScan(vector);
    for (bool streamed : {false, true}) {
      tavo::IniEdit edit;
      if ((streamed ? edit.LoadFrom(fd.get(), names) : edit.Load(text, names)) != parsed) Fail("the INI edit's scan", text);
      if (!parsed) continue;
      for (const auto &section : whole.sections) {
        tavo::IniSection got;
        if (!edit.Get(section.name, &got) || got.keys != section.keys) Fail("the INI edit's reading", text);
      }
      if (whole.sections.empty()) continue;
      tavo::IniDocument less = whole, again;
      less.sections.erase(less.sections.begin() + shape / 4 % whole.sections.size());
      edit.Remove(whole.sections[shape / 4 % whole.sections.size()].name);
      if (!tavo::IniParse(edit.Format(), again) || !Same(less, again)) Fail("the INI edit's removal", text);
    }
  }
  tavo::core::SetIniVectorScan(true);
}

[[noreturn]] void Fail(const char *what, const std::string &text) {
  fprintf(stderr, "%s changed the meaning of:\n%s\n", what, text.c_str());
  abort();
}

/* Parser and formatter of one file kind, checked for the round-trip property. */
template <class Doc, class Parse, class Format>
void Check(const char *what, const std::string &text, Parse parse, Format format) {
  Doc first;
  if (!parse(text, first)) return;  // unreadable text is refused, never rewritten
  std::string written = format(first);
  Doc second;
  if (!parse(written, second) || !Same(first, second)) Fail(what, text);
  if (format(second) != written) Fail(what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto parse = [](const std::string &t, tavo::share::Snapshot &doc) { return tavo::share::ParseDatabase(t, doc); };
    Check<tavo::share::Snapshot>("the share database", text, parse, tavo::share::FormatDatabase);
    CheckLookUps(text, data[0]);
    CheckSplice(text, data[0]);
    CheckOneChange(text, data[0], false);
    CheckOneChange(text, data[0], true);
  } else {
    Check<tavo::IniDocument>("the INI module", text, tavo::IniParse, tavo::IniFormat);
    CheckIniEdit(text, data[0]);
  }
  return 0;
}
