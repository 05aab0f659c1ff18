/* The share database's text: Samba's syntax as the reader sees it, the snapshot it parses into
 * (views over the one buffer the file was read into, no string per line), the one-section
 * look-up that reads only what it needs, the writer's format and its refusal rules. */
#include <tavo/errors.h>
#include <tavo/share.h>

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVO_SCAN_AVX2 1
#endif

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core_internal.h"
#include "share_internal.h"

namespace tavo::share {

namespace {

/* The blanks the database's reader and its refusal rules pass over at either end. */
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EndsWithBackslash(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return e > 0 && s[e - 1] == '\\';
}

/* "key = value", split at the first "=" with both sides trimmed; false for a line without "="
 * or with an empty key, which carries nothing (Samba ignores such a line too). */
bool SplitKeyLine(std::string_view line, KeyView &out) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  out.key = TrimBlanks(line.substr(0, eq));
  if (out.key.empty()) return false;
  out.value = TrimBlanks(line.substr(eq + 1));
  return true;
}

/* The text one logical line at a time, as Samba reads it: blank and comment lines, section
 * headers, and key lines, where a key line ending in a backslash goes on in the next line. */
class DatabaseLines {
 public:
  enum Kind { kEnd, kNote, kSection, kText, kDropped };
  explicit DatabaseLines(std::string_view text) : text_(text) {}

  Kind Next() {
    if (pos_ >= text_.size()) return kEnd;
    line_ = Take();
    joined_ = false;
    std::string_view t = TrimBlanks(line_);
    if (t.empty() || t[0] == '#' || t[0] == ';') return kNote;
    if (t[0] == '[') {
      size_t close = t.find(']');
      name_ = TrimBlanks(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      return kSection;
    }
    if (EndsWithBackslash(line_)) {
      /* The backslash and what follows it give way to the next line; at the end of the text,
       * where there is none, the backslash is dropped: left in place it would join whatever a
       * writer appends after it, a whole section included. */
      join_.assign(line_);
      while (EndsWithBackslash(join_)) {
        join_.erase(join_.find_last_of('\\'));
        if (pos_ < text_.size()) join_ += Take();
        else ranOut_ = true;
      }
      line_ = join_;
      joined_ = true;
      /* A continuation that starts with what looks like a section or a comment gives a
       * parameter name no service knows (Samba ignores it); written on a line of its own it
       * would open a section or vanish, so it is dropped here. */
      std::string_view j = TrimBlanks(line_);
      if (!j.empty() && (j[0] == '[' || j[0] == '#' || j[0] == ';')) return kDropped;
    }
    return kText;
  }

  /* Moves to the start of the next line that may open a section or go on in the next one: the
   * lines passed over hold neither "[" nor a backslash, so they are notes or plain key lines. */
  void SkipToBracketOrBackslash() {
    if (nextBackslash_ < pos_) nextBackslash_ = Find('\\', pos_);
    for (;;) {
      if (nextBracket_ < pos_) nextBracket_ = Find('[', pos_);
      if (nextBackslash_ < nextBracket_) {
        size_t nl = text_.rfind('\n', nextBackslash_);
        if (nl != std::string_view::npos && nl >= pos_) pos_ = nl + 1;
        return;
      }
      if (nextBracket_ >= text_.size()) {
        pos_ = text_.size();
        return;
      }
      /* A "[" after something other than blanks on its line opens nothing. */
      size_t start = nextBracket_;
      while (start > pos_ && IsBlank(text_[start - 1])) --start;
      if (start == pos_ || text_[start - 1] == '\n') {
        pos_ = start;
        return;
      }
      nextBracket_ = Find('[', nextBracket_ + 1);
    }
  }

  /* At a line SkipToBracketOrBackslash stopped at: passes over it when it is a section header
   * whose name cannot fold to plain (FoldedName::Plain), judged from its first characters;
   * false when it is no header or its name may fold to plain. */
  bool SkipHeaderNotNamed(std::string_view plain) {
    size_t i = pos_, n = text_.size();
    while (i < n && IsBlank(text_[i])) ++i;
    if (i >= n || text_[i] != '[') return false;
    for (++i; i < n && IsBlank(text_[i]); ++i) {
    }
    for (size_t k = 0;; ++k, ++i) {
      if (k == plain.size() || i >= n) return false;
      char c = text_[i];
      if (c == ']' || c == '\n') break; /* a shorter name */
      if (IsBlank(c)) return false;
      if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != plain[k]) break;
    }
    const void *nl = memchr(text_.data() + i, '\n', n - i);
    pos_ = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text_.data()) + 1 : n;
    return true;
  }

  /* kNote, kText: the line without its newline; a joined line lives until the next call. */
  std::string_view line() const { return line_; }
  bool joined() const { return joined_; }
  /* Whether a line wanted to go on past the end of the text: text appended there would join it. */
  bool ranOut() const { return ranOut_; }
  /* kSection: the name between the brackets, trimmed. */
  std::string_view name() const { return name_; }

 private:
  std::string_view Take() {
    const char *start = text_.data() + pos_;
    const void *nl = memchr(start, '\n', text_.size() - pos_);
    size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text_.data()) : text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = nl ? end + 1 : text_.size();
    return line;
  }

  size_t Find(char c, size_t from) const {
    const void *hit = memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - text_.data()) : text_.size();
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t nextBracket_ = 0, nextBackslash_ = 0;
  std::string_view line_, name_;
  std::string join_;
  bool joined_ = false;
  bool ranOut_ = false;
};

}  // namespace

std::string_view Snapshot::Keep(std::string text) {
  storage_.push_back(std::make_shared<const std::string>(std::move(text)));
  return *storage_.back();
}

std::string_view Snapshot::Keep(std::shared_ptr<const std::string> text) {
  storage_.push_back(std::move(text));
  return *storage_.back();
}

namespace {

/* Whether a section's text read back from the file still starts with its header. */
bool OpensSection(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i < text.size() && text[i] == '[';
}

}  // namespace

Section &Snapshot::At(size_t position) {
  if (!headersOnly_) return sections[position];
  Header &h = headers_[position];
  if (!h.made) {
    Section tmp;
    made_.push_back(Peek(position, tmp));
    h.fileAt = static_cast<uint32_t>(made_.size() - 1);
    h.made = true;
  }
  return made_[h.fileAt];
}

const Section &Snapshot::Peek(size_t position, Section &tmp) const {
  if (!headersOnly_) return sections[position];
  const Header &h = headers_[position];
  if (h.made) return made_[h.fileAt];
  tmp = Section{headerNames_.substr(h.nameAt, h.nameSize), {}, {}, false, h.last};
  tmp.fileAt = h.fileAt;
  tmp.fileSize = h.fileSize;
  return tmp;
}

bool Snapshot::InFile(size_t position, size_t &at, size_t &size) const {
  if (!headersOnly_ || headers_[position].made) return false;
  at = headers_[position].fileAt;
  size = headers_[position].fileSize;
  return true;
}

void Snapshot::MakeSections() {
  MakeTable();
  if (!headersOnly_) return;
  sections.clear();
  sections.reserve(headers_.size());
  Section tmp;
  for (size_t i = 0; i < headers_.size(); ++i) {
    if (headers_[i].made) sections.push_back(std::move(made_[headers_[i].fileAt]));
    else sections.push_back(Peek(i, tmp));
  }
  headers_ = {};
  made_.clear();
  headersOnly_ = false;
}

void Snapshot::Drop(size_t position) {
  lastValid_ = false;
  if (lazy_) {
    const Section &sec = made_[headers_[position].fileAt];
    if (sec.fileSize) dropped_.push_back(Span{sec.fileAt, sec.fileSize});
  }
  if (headersOnly_) headers_.erase(headers_.begin() + static_cast<long>(position));
  else sections.erase(sections.begin() + static_cast<long>(position));
}

bool Snapshot::EnsureText() {
  if (failed_) return false;
  MakeSections();
  if (source < 0) return true;
  auto text = std::make_shared<std::string>();
  text->reserve(sourceSize);
  core::PrefaultBuffer(text->data(), sourceSize);
  text->resize(sourceSize);
  if (!core::PreadAll(source, 0, text->data(), sourceSize)) {
    failed_ = true;
    return false;
  }
  std::string_view all = Keep(std::shared_ptr<const std::string>(std::move(text)));
  for (Section &sec : sections) {
    if (sec.keysRead || sec.text.data()) continue;
    sec.text = all.substr(sec.fileAt, sec.fileSize);
    if (!OpensSection(sec.text)) {
      failed_ = true;
      return false;
    }
  }
  source = -1;
  return true;
}

long Snapshot::Insert(size_t position) {
  if ((sections.size() + 1) * 2 > slots_.size()) {
    /* At least three slots a section (10,000 sections take 32,768 slots, 256 KiB): probe runs
     * stay short, and a table built again is full enough only after half as many sections more. */
    size_t n = 64;
    while (n < sections.size() * 3) n *= 2;
    slots_.assign(n, Slot{0, 0});
    for (size_t i = 0; i < position; ++i) Insert(i);
  }
  size_t mask = slots_.size() - 1;
  std::string_view name = sections[position].name;
  uint64_t hash = FoldedNameHash(name);
  auto low = static_cast<uint32_t>(hash);
  for (size_t at = (hash >> 32) & mask;; at = (at + 1) & mask) {
    const Slot &slot = slots_[at];
    if (slot.position == 0) {
      slots_[at] = Slot{static_cast<uint32_t>(position + 1), low};
      return -1;
    }
    if (slot.hash == low && SameFoldedName(sections[slot.position - 1].name, name))
      return static_cast<long>(slot.position - 1);
  }
}

void Snapshot::Reindex() {
  lastValid_ = false;
  if (!indexed_) return;
  slots_.clear();
  for (size_t i = 0; i < sections.size(); ++i) Insert(i);
}

void Snapshot::Erase(size_t position) {
  if (slots_.empty()) {
    Drop(position);
    return;
  }
  size_t mask = slots_.size() - 1;
  auto home = [&](const Slot &slot) { return (FoldedNameHash(sections[slot.position - 1].name) >> 32) & mask; };
  size_t hole = (FoldedNameHash(sections[position].name) >> 32) & mask;
  for (size_t probes = 0; slots_[hole].position != position + 1; hole = (hole + 1) & mask) {
    if (slots_[hole].position == 0 || ++probes > slots_.size()) {  // not indexed: cannot happen
      sections.erase(sections.begin() + static_cast<long>(position));
      Reindex();
      return;
    }
  }
  /* Linear probing without tombstones: each later slot of the run moves into the hole unless
   * its home lies cyclically after the hole, up to where it stands. */
  for (size_t next = (hole + 1) & mask; slots_[next].position != 0; next = (next + 1) & mask) {
    size_t h = home(slots_[next]);
    bool stays = hole < next ? (h > hole && h <= next) : (h > hole || h <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{0, 0};
  sections.erase(sections.begin() + static_cast<long>(position));
  for (Slot &slot : slots_)
    if (slot.position > position + 1) --slot.position;
}

namespace {

/* Whether name is plain (lower case ASCII) with its ASCII capitals folded. */
bool SameAsciiLetters(std::string_view name, std::string_view plain) {
  for (size_t k = 0; k < plain.size(); ++k) {
    char c = name[k];
    if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != plain[k]) return false;
  }
  return true;
}

}  // namespace

long Snapshot::Scan(const FoldedName &wanted, size_t from) const {
  std::string_view plain = wanted.Plain();
  for (size_t i = from, n = Size(); i < n; ++i) {
    std::string_view name;
    char last;
    if (headersOnly_ && !headers_[i].made) {
      const Header &h = headers_[i];
      name = headerNames_.substr(h.nameAt, h.nameSize);
      last = h.last;
    } else {
      const Section &s = headersOnly_ ? made_[headers_[i].fileAt] : sections[i];
      name = s.name;
      last = s.last;
    }
    if (!plain.empty()) {
      if (name.size() < plain.size() || (last && last != plain.back())) continue;
      /* A name as long as plain folds to it only when it is plain in any letter case (a blank
       * would fold away or stay a space); a longer one may, through blanks folded away. */
      if (name.size() == plain.size()) {
        if (SameAsciiLetters(name, plain)) return static_cast<long>(i);
        continue;
      }
    }
    if (wanted.Matches(name)) return static_cast<long>(i);
  }
  return -1;
}

long Snapshot::Find(std::string_view name) const {
  if (!indexed_) return Scan(FoldedName(name), 0);
  if (slots_.empty()) return -1;
  size_t mask = slots_.size() - 1;
  uint64_t hash = FoldedNameHash(name);
  auto low = static_cast<uint32_t>(hash);
  std::optional<FoldedName> wanted;
  for (size_t at = (hash >> 32) & mask;; at = (at + 1) & mask) {
    const Slot &slot = slots_[at];
    if (slot.position == 0) return -1;
    if (slot.hash != low) continue;
    if (!wanted) wanted.emplace(name);
    if (wanted->Matches(sections[slot.position - 1].name)) return static_cast<long>(slot.position - 1);
  }
}

/* A writer asks for a few names: up to this many passes over the headers cost less than the
 * index (a hash of every name and a table of four slots a section). */
constexpr int kPassesBeforeIndex = 4;
/* Of those, the ones a writer that has read nothing yet makes over the file itself. */
constexpr int kLazyPasses = 2;

long Snapshot::FindOne(std::string_view name) {
  /* A writer asks for the same name several times (a set four): the pass is not made again
   * while no section was added, removed or renamed. */
  if (!indexed_ && lastValid_ && name == lastName_) return lastFound_;
  if (!indexed_ && ++passes_ > kPassesBeforeIndex) Index();
  if (indexed_) return Find(name);
  /* A pass costs about a fifth of the table of every header, a look-up in the table a thirtieth
   * of a pass: a writer asking for more names (a batch delete, check) makes the table. */
  if (lazy_ && passes_ > kLazyPasses) MakeTable();
  if (lazy_) {
    long found = FindLazy(name);
    if (lazy_ || failed_) return found;
  }
  FoldedName wanted(name);
  long first = Scan(wanted, 0);
  for (long repeat = first; first >= 0 && (repeat = Scan(wanted, static_cast<size_t>(repeat) + 1)) >= 0; --repeat) {
    MergeInto(static_cast<size_t>(first), static_cast<size_t>(repeat));
    Drop(static_cast<size_t>(repeat));
  }
  lastName_.assign(name);
  lastFound_ = first;
  lastValid_ = true;
  return first;
}

void Snapshot::MergeInto(size_t first, size_t repeat) {
  ReadKeys(first);
  ReadKeys(repeat);
  Section &into = At(first);
  const KeyViews &more = At(repeat).keys; /* into stays: made_ is a deque */
  into.keys.insert(into.keys.end(), more.begin(), more.end());
  into.text = {};
}

void Snapshot::Index() {
  if (indexed_ || !EnsureText()) return;
  indexed_ = true;
  ++layout_;  // repeats merged: later positions move
  slots_.clear();
  size_t kept = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (kept != i) sections[kept] = std::move(sections[i]);
    long first = Insert(kept);
    if (first < 0) ++kept;
    else MergeInto(static_cast<size_t>(first), kept);
  }
  sections.resize(kept);
}

void Snapshot::Append(std::string_view name, KeyViews keys) {
  lastValid_ = false;
  /* What is written after the file depends on how it ends (a last line without its newline),
   * which only a pass over it tells. */
  std::vector<Found> none;
  if (lazy_ && !passed_ && Pass(nullptr, none) == 0) ReadWhole();
  if (headersOnly_) {
    made_.push_back(Section{name, std::move(keys), {}});
    headers_.push_back(Header{static_cast<uint32_t>(made_.size() - 1), 0, 0, 0, 0, true});
    return;
  }
  sections.push_back(Section{name, std::move(keys), {}});
  if (indexed_) Insert(sections.size() - 1);
}

long Snapshot::Add(std::string_view name, KeyViews keys) {
  if (!indexed_) {
    long existing = Find(name);
    if (existing >= 0) return existing;
    Append(name, std::move(keys));
    return static_cast<long>(sections.size() - 1);
  }
  sections.push_back(Section{name, std::move(keys), {}});
  long existing = Insert(sections.size() - 1);
  if (existing < 0) return static_cast<long>(sections.size() - 1);
  sections.pop_back();
  return existing;
}

KeyViews Snapshot::KeepKeys(const KeyList &keys) {
  size_t size = 0;
  for (const auto &kv : keys) size += kv.first.size() + kv.second.size();
  std::string blob;
  blob.reserve(size);
  for (const auto &kv : keys) blob.append(kv.first).append(kv.second);
  std::string_view kept = Keep(std::move(blob));
  KeyViews out;
  out.reserve(keys.size());
  size_t at = 0;
  for (const auto &kv : keys) {
    std::string_view key = kept.substr(at, kv.first.size());
    at += kv.first.size();
    out.push_back(KeyView{key, kept.substr(at, kv.second.size())});
    at += kv.second.size();
  }
  return out;
}

KeyList OwnedKeys(const KeyViews &keys) {
  KeyList out;
  out.reserve(keys.size());
  for (const auto &kv : keys) out.emplace_back(std::string(kv.key), std::string(kv.value));
  return out;
}

namespace {

/* The whole parse, or with headersOnly the sections' headers and their text alone, repeated
 * sections left as they stand and no index. */
void ParseInto(std::shared_ptr<const std::string> text, Snapshot &out, bool headersOnly) {
  out = Snapshot{};
  /* Repeated sections are merged and the index built once the count is known: a table grown
   * as sections come was built four times over, in fresh memory each time. */
  out.DeferIndex();
  std::string_view all = out.Keep(std::move(text));
  /* Sections the library writes take a little over 100 bytes. Room for twice as many saves a
   * regrowth (a copy into fresh memory) for smaller ones; only the pages used are ever made. */
  out.sections.reserve(all.size() / 64 + 4);
  core::PrefaultBuffer(out.sections.data(), (all.size() / 128 + 4) * sizeof(Section));
  DatabaseLines lines(all);
  long current = -1;
  /* A section's keys are gathered here and stored at its end in a vector of their number: room
   * reserved for more cost a fresh page every 16 sections or so. */
  KeyViews gathered;
  gathered.reserve(16);
  auto storeKeys = [&] {
    if (current < 0 || gathered.empty()) return;
    KeyViews &keys = out.sections[static_cast<size_t>(current)].keys;
    keys.insert(keys.end(), gathered.begin(), gathered.end());
    gathered.clear();
  };
  /* The text each section was read from, its header up to the next header, kept for a writer
   * to copy while the section is left alone; a repeated section has none (it is written whole,
   * merged). spanOwner: the section whose text runs on now, -1 the preamble, -2 none. */
  size_t spanStart = 0;
  long spanOwner = -1;
  auto closeSpan = [&](size_t end) {
    std::string_view span = all.substr(spanStart, end - spanStart);
    if (spanOwner == -1) {
      out.preambleText = span;
      out.preambleVerbatim = true;
    } else if (spanOwner >= 0) {
      out.sections[static_cast<size_t>(spanOwner)].text = span;
    }
  };
  for (;;) {
    if (headersOnly && current >= 0) lines.SkipToBracketOrBackslash();
    DatabaseLines::Kind kind = lines.Next();
    if (kind == DatabaseLines::kEnd) break;
    switch (kind) {
      case DatabaseLines::kNote:
        if (current < 0) out.preamble.push_back(lines.line());
        break;
      case DatabaseLines::kSection: {
        size_t start = static_cast<size_t>(lines.line().data() - all.data());
        storeKeys();
        closeSpan(start);
        spanStart = start;
        if (headersOnly) {
          std::string_view name = lines.name();
          char last = name.empty() ? 0 : name.back();
          out.sections.push_back(Section{name, {}, {}, false, last >= 'A' && last <= 'Z' ? char(last + 32) : last});
          spanOwner = current = static_cast<long>(out.sections.size() - 1);
          break;
        }
        out.sections.push_back(Section{lines.name(), {}, {}});
        spanOwner = current = static_cast<long>(out.sections.size() - 1);
        break;
      }
      case DatabaseLines::kText: {
        if (headersOnly && current >= 0) break;
        std::string_view line = lines.joined() ? out.Keep(std::string(lines.line())) : lines.line();
        if (current < 0) {
          out.preamble.push_back(line);
          break;
        }
        KeyView kv;
        if (SplitKeyLine(line, kv)) gathered.push_back(kv);
        break;
      }
      default:
        break;
    }
  }
  storeKeys();
  closeSpan(all.size());
  if (lines.ranOut()) {
    /* The last line would join whatever is written after it: that text is written anew. */
    if (spanOwner == -1) {
      out.preambleVerbatim = false;
    } else if (spanOwner >= 0) {
      out.ReadKeys(static_cast<size_t>(spanOwner));
      out.sections[static_cast<size_t>(spanOwner)].text = {};
    }
  }
  /* A name seen before continues that section, as Samba merges repeated sections. */
  if (!headersOnly) out.Index();
}

}  // namespace

void Snapshot::ReadKeys(size_t position) {
  Section &sec = At(position);
  if (sec.keysRead) return;
  if (!sec.text.data()) {
    std::string text(sec.fileSize, '\0');
    if (source < 0 || !core::PreadAll(source, sec.fileAt, text.data(), text.size()) || !OpensSection(text)) {
      failed_ = true;
      return;
    }
    sec.text = Keep(std::move(text));
  }
  sec.keysRead = true;
  DatabaseLines lines(sec.text);
  lines.Next();  // the header
  for (;;) {
    DatabaseLines::Kind kind = lines.Next();
    if (kind == DatabaseLines::kEnd) break;
    if (kind != DatabaseLines::kText) continue;
    std::string_view line = lines.joined() ? Keep(std::string(lines.line())) : lines.line();
    KeyView kv;
    if (SplitKeyLine(line, kv)) sec.keys.push_back(kv);
  }
}

bool ParseDatabase(std::shared_ptr<const std::string> text, Snapshot &out) {
  ParseInto(std::move(text), out, false);
  return true;
}

bool ParseDatabaseHeaders(std::shared_ptr<const std::string> text, Snapshot &out) {
  ParseInto(std::move(text), out, true);
  return true;
}

bool ParseDatabase(std::string text, Snapshot &out) {
  return ParseDatabase(std::make_shared<const std::string>(std::move(text)), out);
}

namespace {

/* bytes of the file from offset 0 into text; false with errno set. */
bool ReadFrom(int fd, size_t bytes, std::string &text) {
  text.reserve(bytes);
  core::PrefaultBuffer(text.data(), bytes);
  text.resize(bytes);
  if (core::PreadAll(fd, 0, text.data(), bytes)) return true;
  if (errno == 0) errno = EIO;
  return false;
}

/* The whole file read and parsed by its headers. */
bool ParseWholeFile(int fd, Snapshot &out) {
  std::string text;
  struct stat st;
  if (fstat(fd, &st) != 0 || !ReadFrom(fd, static_cast<size_t>(std::max<off_t>(st.st_size, 0)), text)) return false;
  size_t size = text.size();
  ParseDatabaseHeaders(std::make_shared<const std::string>(std::move(text)), out);
  out.sourceSize = size;
  return true;
}

/* out emptied, without the index, for a read of fd, whose size it tells; false with errno. */
bool StartReading(int fd, Snapshot &out, size_t &size) {
  out = Snapshot{};
  out.DeferIndex();
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  size = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
  return true;
}

}  // namespace

bool Snapshot::ReadHeaders(int fd, Snapshot &out) {
  size_t expected;
  if (!StartReading(fd, out, expected)) return false;
  if (expected >= UINT32_MAX) return ParseWholeFile(fd, out);  // the offsets kept are 32 bits
  out.headers_.reserve(expected / 64 + 4);
  core::PrefaultBuffer(out.headers_.data(), (expected / 128 + 4) * sizeof(Snapshot::Header));
  std::string names;
  names.reserve(expected / 16 + 64);
  /* Without a backslash every line stands alone: a header is a line whose first visible
   * character is "[", and a section's text runs from its header to the next one. */
  core::ScratchBuffer scratch(expected);
  auto &buf = scratch.get();
  size_t have = 0, base = 0, preambleEnd = std::string::npos;
  char lastByte = '\n';
  auto closeSection = [&](size_t end) {
    if (!out.headers_.empty()) out.headers_.back().fileSize = static_cast<uint32_t>(end - out.headers_.back().fileAt);
  };
  for (bool end = false; !end;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = pread(fd, &buf[have], buf.size() - have, static_cast<off_t>(base + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    end = n == 0;
    have += static_cast<size_t>(n);
    if (base + have >= UINT32_MAX) return ParseWholeFile(fd, out);
    std::string_view got(buf.data(), have);
    size_t lines = end ? have : got.rfind('\n') + 1;  // 0 when no line is complete yet
    std::string_view region = got.substr(0, lines);
    if (region.find('\\') != std::string_view::npos) return ParseWholeFile(fd, out);
    for (size_t p = 0; p < region.size();) {
      const void *hit = memchr(region.data() + p, '[', region.size() - p);
      if (!hit) break;
      size_t bracket = static_cast<size_t>(static_cast<const char *>(hit) - region.data());
      size_t start = bracket;
      while (start > 0 && IsBlank(region[start - 1])) --start;
      p = bracket + 1;
      if (start > 0 && region[start - 1] != '\n') continue;  // a "[" inside a line opens nothing
      /* A header line is short: one pass finds its end and the first "]". */
      size_t lineEnd = bracket + 1, close = std::string_view::npos;
      for (; lineEnd < region.size() && region[lineEnd] != '\n'; ++lineEnd)
        if (region[lineEnd] == ']' && close == std::string_view::npos) close = lineEnd;
      p = lineEnd;
      std::string_view name = TrimBlanks(region.substr(bracket + 1, (close == std::string_view::npos ? lineEnd : close) - bracket - 1));
      if (name.size() > UINT16_MAX) return ParseWholeFile(fd, out);
      closeSection(base + start);
      if (preambleEnd == std::string::npos) preambleEnd = base + start;
      char last = name.empty() ? 0 : name.back();
      out.headers_.push_back(Snapshot::Header{static_cast<uint32_t>(base + start), 0, static_cast<uint32_t>(names.size()),
                                              static_cast<uint16_t>(name.size()),
                                              last >= 'A' && last <= 'Z' ? char(last + 32) : last, false});
      names.append(name);
    }
    if (!region.empty()) lastByte = region.back();
    memmove(&buf[0], buf.data() + lines, have - lines);
    have -= lines;
    base += lines;
  }
  closeSection(base);
  out.headerNames_ = out.Keep(std::move(names));
  out.headersOnly_ = true;
  out.source = fd;
  out.sourceSize = base;
  out.sourceEndsLine = lastByte == '\n';
  /* The text before the first section, read again and parsed as the whole parse does. */
  std::string preamble;
  if (!ReadFrom(fd, std::min(preambleEnd, base), preamble)) return false;
  Snapshot front;
  auto kept = std::make_shared<const std::string>(std::move(preamble));
  ParseDatabaseHeaders(kept, front);
  out.Keep(std::move(kept));
  out.preamble = std::move(front.preamble);
  out.preambleText = front.preambleText;
  out.preambleVerbatim = front.preambleVerbatim;
  return true;
}

bool ParseDatabaseFrom(int fd, Snapshot &out) {
  size_t size;
  if (!StartReading(fd, out, size)) return false;
  if (size >= UINT32_MAX) return ParseWholeFile(fd, out);
  out.headersOnly_ = true;
  out.lazy_ = true;
  out.source = fd;
  out.sourceSize = size;
  /* How the file ends decides whether a newline goes before text written after it. */
  char last = '\n';
  if (size > 0 && !core::PreadAll(fd, size - 1, &last, 1)) return false;
  out.sourceEndsLine = last == '\n';
  return true;
}

namespace {

/* The name of the header whose "[" is at text[bracket], trimmed up to its first "]" (or the end
 * of its line); lineEnd: where its line ends. */
std::string_view HeaderName(std::string_view text, size_t bracket, size_t &lineEnd) {
  size_t close = std::string_view::npos;
  for (lineEnd = bracket + 1; lineEnd < text.size() && text[lineEnd] != '\n'; ++lineEnd)
    if (text[lineEnd] == ']' && close == std::string_view::npos) close = lineEnd;
  return TrimBlanks(text.substr(bracket + 1, (close == std::string_view::npos ? lineEnd : close) - bracket - 1));
}

#ifdef TAVO_SCAN_AVX2
/* 32 bytes a step where the processor has AVX2: at 10,000 shares the scan of the 1.4 MB file
 * takes about half the time of the 16-byte one. Stops at the first "[" or backslash, or less than
 * 32 bytes before end, where the caller goes on. */
__attribute__((target("avx2"))) const char *FindBracketOrBackslashAvx2(const char *from, const char *end) {
  const __m256i bracket = _mm256_set1_epi8('['), backslash = _mm256_set1_epi8('\\');
  for (; end - from >= 32; from += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    unsigned hits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, bracket), _mm256_cmpeq_epi8(v, backslash))));
    if (hits) return from + __builtin_ctz(hits);
  }
  return from;
}

/* The same scan passing over every "[" that cannot open a header named plain (len bytes, its
 * last character folded last) without leaving the scan: a header with no blank after its "["
 * whose byte at the place of the name's last character differs from it with the ASCII case bit
 * set is another name (as HeaderNotNamed tells). Stops 32 + len bytes before end, where the
 * caller goes on with the plain scan. */
__attribute__((target("avx2"))) const char *FindCandidateOrBackslashAvx2(const char *from, const char *end, size_t len,
                                                                        char last) {
  const __m256i bracket = _mm256_set1_epi8('['), backslash = _mm256_set1_epi8('\\');
  const __m256i caseBit = _mm256_set1_epi8(0x20), wantLast = _mm256_set1_epi8(static_cast<char>(last | 0x20));
  const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'), cr = _mm256_set1_epi8('\r');
  for (; end - from >= static_cast<std::ptrdiff_t>(32 + len + 1); from += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 1));
    __m256i atLast = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + len));
    __m256i blank = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(after, space), _mm256_cmpeq_epi8(after, tab)),
                                    _mm256_cmpeq_epi8(after, cr));
    __m256i may = _mm256_or_si256(blank, _mm256_cmpeq_epi8(_mm256_or_si256(atLast, caseBit), wantLast));
    __m256i hit = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, bracket), may), _mm256_cmpeq_epi8(v, backslash));
    unsigned hits = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    if (hits) return from + __builtin_ctz(hits);
  }
  return from;
}

bool HasAvx2() { return core::Cpu().avx2; }
#endif

/* The first "[" or backslash in [from, end), or end: one scan for both, where two memchr calls
 * read the text twice. */
const char *FindBracketOrBackslash(const char *from, const char *end) {
#ifdef TAVO_SCAN_AVX2
  if (HasAvx2()) {
    from = FindBracketOrBackslashAvx2(from, end);
    if (from < end && (*from == '[' || *from == '\\')) return from;
  }
#endif
#ifdef __SSE2__
  const __m128i bracket = _mm_set1_epi8('['), backslash = _mm_set1_epi8('\\');
  for (; end - from >= 16; from += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, backslash)));
    if (hits) return from + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; from < end; ++from)
    if (*from == '[' || *from == '\\') return from;
  return end;
}

/* Whether the header whose "[" is at text[bracket] cannot be named plain (FoldedName::Plain),
 * judged from its first characters, as SkipHeaderNotNamed judges it. */
bool HeaderNotNamed(std::string_view text, size_t bracket, std::string_view plain) {
  size_t i = bracket + 1, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  /* Characters equal once folded are equal with the ASCII case bit set: a byte that differs so
   * (a blank included: plain has none, and a name that matches has none in its first
   * plain.size() characters) is a different name, told with one test a character. */
  if (n - i >= plain.size()) {
    for (size_t k = 0; k < plain.size(); ++k)
      if ((text[i + k] | 0x20) != (plain[k] | 0x20)) return true;
  }
  for (size_t k = 0;; ++k, ++i) {
    if (k == plain.size() || i >= n) return false;
    char c = text[i];
    if (c == ']' || c == '\n') return true; /* a shorter name */
    if (IsBlank(c)) return false;
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != plain[k]) return true;
  }
}

}  // namespace

int Snapshot::Pass(const FoldedName *wanted, std::vector<Found> &found) {
  found.clear();
  std::string_view plain = wanted ? wanted->Plain() : std::string_view();
  /* Found names are views into buf: they are kept (Keep) before the buffer moves on. */
  std::vector<std::string> names;
  core::ScratchBuffer scratch(sourceSize);
  auto &buf = scratch.get();
  size_t have = 0, base = 0;
  long open = -1; /* the found section whose end is the next header */
  char lastByte = '\n';
  for (bool end = false; !end;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = pread(source, &buf[have], buf.size() - have, static_cast<off_t>(base + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return -1;
    }
    end = n == 0;
    have += static_cast<size_t>(n);
    if (base + have > sourceSize) {
      failed_ = true;  // grown since it was opened
      return -1;
    }
    std::string_view got(buf.data(), have);
    size_t lines = end ? have : got.rfind('\n') + 1;  // 0 when no line is complete yet
    std::string_view region = got.substr(0, lines);
    for (size_t p = 0; p < region.size();) {
      const char *from = region.data() + p, *regionEnd = region.data() + region.size();
#ifdef TAVO_SCAN_AVX2
      /* While no found section waits for the next header to end it, a header of another name
       * need not be stopped at. */
      if (open < 0 && !plain.empty() && HasAvx2()) from = FindCandidateOrBackslashAvx2(from, regionEnd, plain.size(), plain.back());
#endif
      const char *hit = FindBracketOrBackslash(from, regionEnd);
      if (hit == regionEnd) break;
      /* A line may go on in the next one: every header then depends on the lines before it. */
      if (*hit == '\\') return passed_ ? (failed_ = true, -1) : 0;
      size_t bracket = static_cast<size_t>(hit - region.data());
      size_t start = bracket;
      while (start > 0 && IsBlank(region[start - 1])) --start;
      p = bracket + 1;
      if (start > 0 && region[start - 1] != '\n') continue;  // a "[" inside a line opens nothing
      if (open >= 0) {
        found[static_cast<size_t>(open)].size = static_cast<uint32_t>(base + start - found[static_cast<size_t>(open)].at);
        open = -1;
      }
      if (!wanted || (!plain.empty() && HeaderNotNamed(region, bracket, plain))) continue;
      size_t lineEnd;
      std::string_view name = HeaderName(region, bracket, lineEnd);
      /* The rest of the line is not scanned again: as the table of headers, take a backslash
       * in it, or a name too long for the table, for a file to read whole. */
      if (name.size() > UINT16_MAX || memchr(hit, '\\', lineEnd - bracket)) return passed_ ? (failed_ = true, -1) : 0;
      p = lineEnd;
      if (!wanted->Matches(name)) continue;
      open = static_cast<long>(found.size());
      names.emplace_back(name);
      found.push_back(Found{static_cast<uint32_t>(base + start), 0, {}});
    }
    if (!region.empty()) lastByte = region.back();
    memmove(&buf[0], buf.data() + lines, have - lines);
    have -= lines;
    base += lines;
  }
  if (base != sourceSize) {
    failed_ = true;  // cut short or grown since it was opened
    return -1;
  }
  if (open >= 0) found[static_cast<size_t>(open)].size = static_cast<uint32_t>(base - found[static_cast<size_t>(open)].at);
  for (size_t i = 0; i < found.size(); ++i) found[i].name = Keep(std::move(names[i]));
  sourceEndsLine = lastByte == '\n';
  passed_ = true;
  return 1;
}

bool Snapshot::ReadWhole() {
  Snapshot whole;
  if (!ParseWholeFile(source, whole) || whole.sourceSize != sourceSize) {
    failed_ = true;
    return false;
  }
  /* Nothing was looked up yet (the first pass tells a backslash), but keys may have been kept. */
  std::vector<std::shared_ptr<const std::string>> kept = std::move(storage_);
  *this = std::move(whole);
  storage_.insert(storage_.end(), kept.begin(), kept.end());
  return true;
}

long Snapshot::FindLazy(std::string_view name) {
  FoldedName wanted(name);
  std::vector<Found> found;
  int passed = Pass(&wanted, found);
  if (passed < 0) return -1;
  if (passed == 0) {
    ReadWhole();
    return -1;
  }
  /* The sections of that name: the records made already (a section looked up, changed or added
   * before) and those the pass found that have none yet. */
  auto known = [this](uint32_t at) {
    for (const Header &h : headers_)
      if (made_[h.fileAt].fileSize && made_[h.fileAt].fileAt == at) return true;
    for (const Span &d : dropped_)
      if (d.at == at) return true;
    return false;
  };
  std::vector<size_t> matches;
  for (size_t i = 0; i < headers_.size(); ++i)
    if (wanted.Matches(made_[headers_[i].fileAt].name)) matches.push_back(i);
  for (const Found &f : found) {
    if (known(f.at)) continue;
    char last = f.name.empty() ? 0 : f.name.back();
    Section sec{f.name, {}, {}, false, last >= 'A' && last <= 'Z' ? char(last + 32) : last};
    sec.fileAt = f.at;
    sec.fileSize = f.size;
    made_.push_back(sec);
    headers_.push_back(Header{static_cast<uint32_t>(made_.size() - 1), 0, 0, 0, 0, true});
    matches.push_back(headers_.size() - 1);
  }
  long first = -1;
  if (!matches.empty()) {
    /* In file order, sections added after the file's: the order the whole parse merges them in. */
    auto order = [this](size_t i) {
      const Section &s = made_[headers_[i].fileAt];
      return std::make_pair(s.fileSize ? s.fileAt : UINT32_MAX, i);
    };
    std::sort(matches.begin(), matches.end(), [&](size_t a, size_t b) { return order(a) < order(b); });
    size_t into = matches.front();
    for (size_t k = 1; k < matches.size(); ++k) MergeInto(into, matches[k]);
    std::vector<size_t> repeats(matches.begin() + 1, matches.end());
    std::sort(repeats.rbegin(), repeats.rend());
    for (size_t r : repeats) {
      Drop(r);
      if (r < into) --into;
    }
    first = static_cast<long>(into);
  }
  lastName_.assign(name);
  lastFound_ = first;
  lastValid_ = true;
  return first;
}

void Snapshot::MakeTable() {
  if (!lazy_) return;
  Snapshot table;
  if (!ReadHeaders(source, table)) {
    failed_ = true;
    return;
  }
  if (table.sourceSize != sourceSize) {
    failed_ = true;  // cut short or grown since it was opened
    return;
  }
  std::vector<std::shared_ptr<const std::string>> kept = std::move(storage_);
  table.layout_ = layout_ + 1;
  if (!passed_) {
    /* Nothing looked up yet: the table is the whole of it. */
    *this = std::move(table);
    storage_.insert(storage_.end(), kept.begin(), kept.end());
    return;
  }
  if (!table.headersOnly_ || table.source < 0) {
    storage_ = std::move(kept);
    failed_ = true;  // the file is no longer the one passed over
    return;
  }
  /* The records made so far take the places of their headers; the spans left out go. */
  std::vector<Span> dropped = std::move(dropped_);
  std::sort(dropped.begin(), dropped.end(), [](const Span &a, const Span &b) { return a.at < b.at; });
  std::vector<std::pair<uint32_t, size_t>> inFile;  // (file offset, index in made_)
  std::vector<size_t> added;
  for (const Header &h : headers_) {
    if (made_[h.fileAt].fileSize) inFile.emplace_back(made_[h.fileAt].fileAt, h.fileAt);
    else added.push_back(h.fileAt);
  }
  std::sort(inFile.begin(), inFile.end());
  std::vector<Header> headers;
  headers.reserve(table.headers_.size() + added.size());
  std::deque<Section> made = std::move(made_);
  size_t d = 0, f = 0, placed = 0;
  auto take = [&](size_t index) {
    table.made_.push_back(std::move(made[index]));
    headers.push_back(Header{static_cast<uint32_t>(table.made_.size() - 1), 0, 0, 0, 0, true});
  };
  for (const Header &h : table.headers_) {
    while (d < dropped.size() && dropped[d].at < h.fileAt) ++d;
    while (f < inFile.size() && inFile[f].first < h.fileAt) ++f;
    if (d < dropped.size() && dropped[d].at == h.fileAt) continue;
    if (f < inFile.size() && inFile[f].first == h.fileAt) {
      take(inFile[f].second);
      ++placed;
      continue;
    }
    headers.push_back(h);
  }
  for (size_t index : added) take(index);
  bool lost = placed != inFile.size();
  std::string lastName = std::move(lastName_);
  table.headers_ = std::move(headers);
  table.passes_ = passes_;
  table.failed_ = failed_ || lost;
  *this = std::move(table);
  storage_.insert(storage_.end(), kept.begin(), kept.end());
}

namespace {

/* The one-section look-up, fed the text whole or in pieces that each end after a line that does
 * not end in a backslash (so that no line of a piece goes on in the next one). */
class SectionScan {
 public:
  SectionScan(std::string_view name, std::string &written, KeyList &keys)
      : wanted_(name), written_(written), keys_(keys) {
    written_.clear();
    keys_.clear();
  }
  void Feed(std::string_view piece) {
    DatabaseLines lines(piece);
    for (;;) {
      if (!inside_) {
        lines.SkipToBracketOrBackslash();
        if (!wanted_.Plain().empty() && lines.SkipHeaderNotNamed(wanted_.Plain())) continue;
      }
      DatabaseLines::Kind kind = lines.Next();
      if (kind == DatabaseLines::kEnd) break;
      if (kind == DatabaseLines::kSection) {
        inside_ = wanted_.Matches(lines.name());
        if (inside_ && !found_) written_.assign(lines.name());
        found_ = found_ || inside_;
      } else if (kind == DatabaseLines::kText && inside_) {
        KeyView kv;
        if (SplitKeyLine(lines.line(), kv)) keys_.emplace_back(std::string(kv.key), std::string(kv.value));
      }
    }
  }
  bool found() const { return found_; }

 private:
  FoldedName wanted_;
  std::string &written_;
  KeyList &keys_;
  bool inside_ = false, found_ = false;
};

/* Whether no line can go on after this one: its last visible character is there and is no
 * backslash. (A blank line can: it leaves a joined line that ended in two backslashes ending in
 * one.) */
bool EndsForGood(std::string_view line) {
  line = TrimBlanks(line);
  return !line.empty() && line.back() != '\\';
}

/* The length of the longest start of text that ends after a line no line can go on after; 0 when
 * there is none. */
size_t PieceLength(std::string_view text) {
  size_t end = text.rfind('\n');
  while (end != std::string_view::npos) {
    size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (EndsForGood(text.substr(start, end - start))) return end + 1;
    if (start == 0) return 0;
    end = start - 1;
  }
  return 0;
}

}  // namespace

bool FindSection(std::string_view text, std::string_view name, std::string &written, KeyList &keys) {
  SectionScan scan(name, written, keys);
  scan.Feed(text);
  return scan.found();
}

int FindSectionReading(const std::function<long(char *, size_t)> &read, size_t piece, std::string_view name,
                       std::string &written, KeyList &keys) {
  SectionScan scan(name, written, keys);
  core::ScratchBuffer scratch(piece);
  auto &buf = scratch.get();
  size_t room = piece > 0 ? piece : 1, have = 0;
  for (;;) {
    if (have == room) room *= 2;
    if (buf.size() < room) buf.resize(room);
    long n = read(&buf[have], room - have);
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<size_t>(n);
    size_t length = PieceLength(std::string_view(buf.data(), have));
    if (length == 0) continue;
    scan.Feed(std::string_view(buf.data(), length));
    memmove(&buf[0], buf.data() + length, have - length);
    have -= length;
  }
  scan.Feed(std::string_view(buf.data(), have));
  return scan.found() ? 1 : 0;
}

std::vector<SplicePiece> SplicePieces(const Snapshot &snap, std::string &formatted) {
  /* formatted grows while the pieces are collected, so a piece of it is its offset until the end. */
  struct Piece {
    std::string_view kept; /* null: formatted[at, at + size), or the file's when inFile */
    size_t at, size;
    bool inFile;
  };
  std::vector<Piece> pieces;
  formatted.clear();
  auto copy = [&pieces](std::string_view text) {
    if (text.empty()) return;
    Piece *last = pieces.empty() ? nullptr : &pieces.back();
    if (last && last->kept.data() && last->kept.data() + last->kept.size() == text.data())
      last->kept = std::string_view(last->kept.data(), last->kept.size() + text.size());
    else pieces.push_back(Piece{text, 0, 0, false});
  };
  auto copyFile = [&pieces](size_t at, size_t size) {
    if (size == 0) return;
    Piece *last = pieces.empty() ? nullptr : &pieces.back();
    if (last && last->inFile && last->at + last->size == at) last->size += size;
    else pieces.push_back(Piece{{}, at, size, true});
  };
  size_t from = 0;
  auto cut = [&] {
    if (formatted.size() > from) pieces.push_back(Piece{{}, from, formatted.size() - from, false});
    from = formatted.size();
  };
  auto keep = [&](std::string_view text) {
    cut();
    copy(text);
    if (!text.empty() && text.back() != '\n') formatted += '\n';
  };
  auto keepFile = [&](size_t at, size_t size) {
    cut();
    copyFile(at, size);
    if (at + size == snap.sourceSize && !snap.sourceEndsLine) formatted += '\n';
  };
  if (snap.lazy_) {
    /* The file as it is, the sections looked up in their places (those changed formatted, the
     * spans left out gone), then the sections added. */
    struct Run {
      size_t at, size;
      const Section *sec; /* null: left out */
    };
    std::vector<Run> runs;
    std::vector<const Section *> added;
    for (const Snapshot::Span &d : snap.dropped_) runs.push_back(Run{d.at, d.size, nullptr});
    for (const Snapshot::Header &h : snap.headers_) {
      const Section &s = snap.made_[h.fileAt];
      if (s.fileSize) runs.push_back(Run{s.fileAt, s.fileSize, &s});
      else added.push_back(&s);
    }
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.at < b.at; });
    size_t at = 0;
    for (const Run &r : runs) {
      if (r.at > at) keepFile(at, r.at - at);
      if (r.sec && (r.sec->text.data() || !r.sec->keysRead)) keepFile(r.at, r.size);
      else if (r.sec) core::AppendSection(formatted, r.sec->name, r.sec->keys);
      at = r.at + r.size;
    }
    if (snap.sourceSize > at) keepFile(at, snap.sourceSize - at);
    for (const Section *s : added) core::AppendSection(formatted, s->name, s->keys);
  } else if (snap.preambleVerbatim) {
    keep(snap.preambleText);
  } else {
    for (const auto &l : snap.preamble) {
      formatted += l;
      formatted += '\n';
    }
  }
  Section tmp;
  for (size_t i = 0, n = snap.lazy_ ? 0 : snap.Size(); i < n; ++i) {
    size_t at, size;
    if (snap.InFile(i, at, size)) {
      keepFile(at, size);
      continue;
    }
    const Section &s = snap.Peek(i, tmp);
    if (s.text.data()) {
      keep(s.text);
    } else if (!s.keysRead) {
      keepFile(s.fileAt, s.fileSize);
    } else {
      core::AppendSection(formatted, s.name, s.keys);
    }
  }
  cut();
  std::vector<SplicePiece> out;
  out.reserve(pieces.size());
  for (const Piece &p : pieces) {
    if (p.inFile) out.push_back(SplicePiece{{}, p.at, p.size});
    else out.push_back(SplicePiece{p.kept.data() ? p.kept : std::string_view(formatted).substr(p.at, p.size)});
  }
  return out;
}

int WritePieces(const std::vector<SplicePiece> &pieces, int source, int out) {
  core::ScratchBuffer scratch;
  core::ChunkWriter writer(out, scratch.get());
  core::FileRangeCopy copy;
  for (const SplicePiece &p : pieces) {
    if (p.text.data()) {
      if (!writer.Put(p.text)) return core::WriteErrorCode(errno);
      continue;
    }
    if (source < 0) return ERR_READ_FAILED;
    if (int rc = copy.CopyThrough(writer, source, p.at, p.size)) return rc;
  }
  return writer.Flush() ? 0 : core::WriteErrorCode(errno);
}

std::string SpliceDatabase(const Snapshot &snap) {
  std::string formatted;
  std::vector<SplicePiece> pieces = SplicePieces(snap, formatted);
  size_t size = 0;
  for (const SplicePiece &p : pieces) size += p.Size();
  std::string out(size, '\0');
  size_t at = 0;
  for (const SplicePiece &p : pieces) {
    if (p.text.data()) memcpy(&out[at], p.text.data(), p.text.size());
    else if (snap.source < 0 || !core::PreadAll(snap.source, p.at, &out[at], p.size)) return std::string();
    at += p.Size();
  }
  return out;
}

std::string FormatDatabase(const Snapshot &snap) {
  std::string out;
  size_t guess = 0;
  for (const auto &l : snap.preamble) guess += l.size() + 1;
  for (const auto &s : snap.sections) {
    guess += s.name.size() + 3;
    for (const auto &kv : s.keys) guess += kv.key.size() + kv.value.size() + 3;
  }
  out.reserve(guess);
  for (const auto &l : snap.preamble) {
    out += l;
    out += '\n';
  }
  for (const auto &s : snap.sections) core::AppendSection(out, s.name, s.keys);
  return out;
}

bool ValueIsSafe(const std::string &value) {
  if (value.find_first_of("\n\r") != std::string::npos || value.find('\0') != std::string::npos ||
      EndsWithBackslash(value)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

bool KeyIsSafe(const std::string &key) {
  std::string_view k = TrimBlanks(key);
  if (k.empty() || key.find_first_of("=\n\r") != std::string::npos || k[0] == '[' || k[0] == '#' ||
      k[0] == ';' || EndsWithBackslash(key)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

/* The database holds shares only: a name the share-name rule refuses (a Samba special section,
 * a system folder, a character Samba or a path would read otherwise) never becomes a section. */
bool SectionNameIsSafe(const std::string &name) {
  if (VESKShareIsShareName(name.c_str()) != 1) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

bool IsShareSection(std::string_view name) {
  std::string_view t = TrimBlanks(name);
  return !(t.size() == 6 && strncasecmp(t.data(), "global", 6) == 0);
}

}  // namespace tavo::share
