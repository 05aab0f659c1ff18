/* A read-modify-write of an INI file that parses only the sections it is asked about. */
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>

#include "core_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tavo {

namespace {

/* The file is scanned, and written back, through a buffer of this size: a large file read into
 * one fresh buffer costs more in page faults than the scan itself. */
constexpr size_t kChunk = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view LineAt(std::string_view text, size_t &pos) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(pos, end - pos);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  return line;
}

/* Whether IniParse would take the line (as it stands after any joining) for a key line that
 * goes on in the next one. */
bool Continues(std::string_view line) {
  std::string_view t = TrimView(line);
  return !t.empty() && t[0] != '[' && t[0] != ';' && t[0] != '#' && t.back() == '\\';
}

void AppendFormatted(std::string &out, const IniSection &s) { core::AppendSection(out, s.name, s.keys); }

bool SectionIsSafe(const IniSection &s) {
  if (!IniNameIsSafe(s.name)) return false;
  for (const auto &kv : s.keys)
    if (!IniKeyIsSafe(kv.first) || !IniValueIsSafe(kv.second)) return false;
  return true;
}

}  // namespace

void IniEdit::Reset() {
  fd_ = -1;
  text_.clear();
  size_ = preambleEnd_ = 0;
  names_.clear();
  spans_.clear();
  placed_.clear();
  hidden_.clear();
  changed_ = failed_ = false;
}

/* Room for the headers of a text of that size, so the scan does not copy them as it grows; a
 * section is rarely shorter than a header line and a key line. Memory reserved and never used
 * costs no page. */
void IniEdit::Reserve(size_t textSize) {
  spans_.reserve(textSize / 16 + 1);
  names_.reserve(textSize / 4 + 1);
}

bool IniEdit::Load(std::string text) {
  Reset();
  text_ = std::move(text);
  size_ = preambleEnd_ = text_.size();
  Reserve(size_);
  if (text_.find('\\') == std::string::npos) return ScanHeaders(text_, 0);
  return ScanLines();
}

/* The file goes through the buffer in runs of whole lines. A text with a backslash anywhere is
 * read whole and scanned line by line instead, as Load does. */
bool IniEdit::LoadFrom(int fd) {
  Reset();
  struct stat st;
  if (fstat(fd, &st) == 0) Reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
  std::vector<char> &buf = buf_;
  buf.resize(kChunk);
  size_t have = 0, base = 0;
  for (bool end = false; !end;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(base + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      VESKCErrSet(ERR_READ_FAILED);
      return false;
    }
    end = n == 0;
    have += static_cast<size_t>(n);
    std::string_view got(buf.data(), have);
    size_t lines = end ? have : got.rfind('\n') + 1;  // 0 when no line is complete yet
    std::string_view region = got.substr(0, lines);
    if (region.find('\\') != std::string_view::npos) {
      std::string text;
      return ReadFd(fd, text) && Load(std::move(text));
    }
    if (!ScanHeaders(region, base)) return false;
    memmove(buf.data(), buf.data() + lines, have - lines);
    have -= lines;
    base += lines;
  }
  fd_ = fd;
  size_ = base;
  if (spans_.empty()) preambleEnd_ = size_;
  return true;
}

/* The scan follows IniParse line by line: a key line ending in a backslash swallows the next
 * line (a "[" line included) once a section has begun, and a "[" line without "]" makes the
 * whole text unreadable. */
bool IniEdit::ScanLines() {
  size_t pos = 0;
  while (pos < text_.size()) {
    size_t start = pos;
    std::string_view raw = LineAt(text_, pos);
    std::string joined;  /* only built for a continued line, which is rare */
    bool isJoined = false;
    bool dangling = false;
    while (!spans_.empty() && Continues(isJoined ? std::string_view(joined) : raw)) {
      if (!isJoined) joined.assign(raw);
      isJoined = true;
      joined.erase(joined.find_last_of('\\'));
      if (pos < text_.size()) joined += LineAt(text_, pos);
      else dangling = true;
    }
    if (dangling) {
      /* The last line goes on into nothing: IniParse drops the backslash, and so must the text
       * written back, or its last line would swallow whatever is written after it. */
      text_.resize(start);
      text_ += joined;
      text_ += '\n';
      size_ = text_.size();
      break;
    }
    std::string_view line = TrimView(isJoined ? std::string_view(joined) : raw);
    if (line.empty() || line[0] != '[') continue;
    if (!OpenSection(line, start)) return false;
  }
  return true;
}

/* The trimmed header line at start opens a section there; false (ERR_BAD_FORMAT) without "]". */
bool IniEdit::OpenSection(std::string_view line, size_t start) {
  size_t close = line.find(']');
  if (close == std::string_view::npos) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return false;
  }
  std::string_view name = TrimView(line.substr(1, close - 1));
  if (start > UINT32_MAX || names_.size() + name.size() > UINT32_MAX) {  // headers past 4 GiB: not a map of ours
    VESKCErrSet(ERR_BAD_FORMAT);
    return false;
  }
  if (spans_.empty()) preambleEnd_ = start;
  spans_.push_back(Span{static_cast<uint32_t>(start), static_cast<uint32_t>(names_.size())});
  names_.append(name);
  return true;
}

/* Without a backslash no line goes on in the next, and only the lines that begin (after
 * blanks) with "[" matter: the scan jumps from one "[" to the next. region holds whole lines
 * and starts at offset base of the text. */
bool IniEdit::ScanHeaders(std::string_view region, size_t base) {
  size_t at = 0;
  while ((at = region.find('[', at)) != std::string_view::npos) {
    size_t start = at;
    while (start > 0 && region[start - 1] != '\n' && IsBlank(region[start - 1])) --start;
    if (start > 0 && region[start - 1] != '\n') {
      at = region.find('\n', at);  // a "[" within a line
      if (at == std::string_view::npos) break;
      continue;
    }
    size_t pos = start;
    if (!OpenSection(TrimView(LineAt(region, pos)), base + start)) return false;
    at = pos;
  }
  return true;
}

bool IniEdit::ReadText(size_t at, size_t size, char *out) const {
  if (fd_ < 0) {
    memcpy(out, text_.data() + at, size);
    return true;
  }
  if (core::PreadAll(fd_, at, out, size)) return true;
  failed_ = true;
  VESKCErrSet(ERR_READ_FAILED);
  return false;
}

const IniEdit::Placed *IniEdit::FindPlaced(const std::string &name) const {
  for (const auto &p : placed_)
    if (p.section.name == name) return &p;
  return nullptr;
}

bool IniEdit::Hidden(const std::string &name) const {
  return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
}

/* The names lie one after another in names_: a search of that text finds a name's candidates
 * far faster than a comparison per section. */
size_t IniEdit::NextSpan(std::string_view name, size_t from) const {
  if (name.empty()) {
    for (size_t i = from; i < spans_.size(); ++i)
      if (NameSize(i) == 0) return i;
    return std::string::npos;
  }
  for (size_t at = from < spans_.size() ? spans_[from].nameAt : names_.size(); at < names_.size(); ++at) {
    const void *hit = memmem(names_.data() + at, names_.size() - at, name.data(), name.size());
    if (!hit) break;
    at = static_cast<size_t>(static_cast<const char *>(hit) - names_.data());
    auto it = std::lower_bound(spans_.begin() + static_cast<long>(from), spans_.end(), at,
                               [](const Span &s, size_t off) { return s.nameAt < off; });
    for (; it != spans_.end() && it->nameAt == at; ++it) {
      size_t i = static_cast<size_t>(it - spans_.begin());
      if (NameSize(i) == name.size()) return i;
    }
  }
  return std::string::npos;
}

long IniEdit::FirstSpan(const std::string &name) const {
  if (Hidden(name)) return -1;
  size_t i = NextSpan(name, 0);
  return i == std::string::npos ? -1 : static_cast<long>(i);
}

bool IniEdit::Get(const std::string &key, IniSection *out) const {
  std::string name = core::Trim(key, " \t\r\f\v");
  if (const Placed *p = FindPlaced(name)) {
    if (out) *out = p->section;
    return true;
  }
  long first = FirstSpan(name);
  if (first < 0) return false;
  if (!out) return true;
  /* Its text, repeats included, read as IniParse reads the whole file. */
  std::string part;
  for (size_t i = static_cast<size_t>(first); i != std::string::npos; i = NextSpan(name, i + 1)) {
    size_t at = part.size(), size = EndOf(i) - spans_[i].begin;
    part.resize(at + size);
    if (!ReadText(spans_[i].begin, size, &part[at])) return false;
    part += '\n';
  }
  IniDocument doc;
  if (!IniParse(part, doc) || doc.sections.empty()) return false;
  *out = std::move(doc.sections.front());
  return true;
}

bool IniEdit::Set(const std::string &key, const IniSection &section) {
  std::string name = core::Trim(key, " \t\r\f\v");
  IniSection next = section;
  next.name = core::Trim(section.name, " \t\r\f\v");
  if (!SectionIsSafe(next)) return false;
  if (next.name != name && Get(next.name)) {
    VESKCErrSet(ERR_PATH_EXISTS);
    return false;
  }
  changed_ = true;
  for (auto &p : placed_)
    if (p.section.name == name) {
      p.section = std::move(next);
      return true;
    }
  long first = FirstSpan(name);
  if (first >= 0) hidden_.push_back(name);
  placed_.push_back(Placed{std::move(next), first});
  return true;
}

bool IniEdit::Add(const IniSection &section) {
  if (Get(section.name)) {
    VESKCErrSet(ERR_PATH_EXISTS);
    return false;
  }
  return Set(section.name, section);
}

bool IniEdit::Remove(const std::string &key) {
  std::string name = core::Trim(key, " \t\r\f\v");
  bool found = false;
  for (auto it = placed_.begin(); it != placed_.end();)
    if (it->section.name == name) {
      it = placed_.erase(it);
      found = true;
    } else {
      ++it;
    }
  if (FirstSpan(name) >= 0) {
    hidden_.push_back(name);
    found = true;
  }
  changed_ = changed_ || found;
  return found;
}

/* Runs of sections kept as they were go out in one piece. */
std::vector<IniEdit::Piece> IniEdit::Layout() const {
  std::vector<Piece> out;
  size_t runBegin = 0, runEnd = preambleEnd_;
  auto flush = [&] {
    if (runEnd > runBegin) out.push_back(Piece{runBegin, runEnd - runBegin, nullptr});
    runBegin = runEnd;
  };
  std::vector<bool> hidden(spans_.size());
  for (const auto &name : hidden_)
    for (size_t i = NextSpan(name, 0); i != std::string::npos; i = NextSpan(name, i + 1)) hidden[i] = true;
  for (size_t i = 0; i < spans_.size(); ++i) {
    bool placedHere = false;
    for (const auto &p : placed_) placedHere = placedHere || p.anchor == static_cast<long>(i);
    if (placedHere || hidden[i]) flush();
    for (const auto &p : placed_)
      if (p.anchor == static_cast<long>(i)) out.push_back(Piece{0, 0, &p.section});
    if (hidden[i]) {
      runBegin = runEnd = EndOf(i);
      continue;
    }
    if (runEnd != spans_[i].begin) flush(), runBegin = spans_[i].begin;
    runEnd = EndOf(i);
  }
  flush();
  for (const auto &p : placed_)
    if (p.anchor < 0) out.push_back(Piece{0, 0, &p.section});
  return out;
}

std::string IniEdit::Format() const {
  std::string out;
  for (const Piece &piece : Layout()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (piece.section) {
      AppendFormatted(out, *piece.section);
      continue;
    }
    size_t at = out.size();
    out.resize(at + piece.size);
    if (!ReadText(piece.begin, piece.size, &out[at])) return std::string();
  }
  return out;
}

int IniEdit::WriteTo(int fd) const {
  if (buf_.empty()) buf_.resize(kChunk);
  core::ChunkWriter out(fd, buf_);
  std::string formatted;
  auto writeFailed = [] { return core::WriteErrorCode(errno); };
  for (const Piece &piece : Layout()) {
    if (!out.AtLineStart() && !out.Put("\n")) return writeFailed();
    if (piece.section) {
      formatted.clear();
      AppendFormatted(formatted, *piece.section);
      if (!out.Put(formatted)) return writeFailed();
    } else if (fd_ < 0) {
      if (!out.Put(std::string_view(text_).substr(piece.begin, piece.size))) return writeFailed();
    } else {
      for (size_t done = 0; done < piece.size;) {
        size_t want = piece.size - done;
        char *room = out.Room(want);
        if (!room) return writeFailed();
        if (!ReadText(piece.begin + done, want, room)) return ERR_READ_FAILED;
        out.Filled(want);
        done += want;
      }
    }
  }
  return out.Flush() ? 0 : writeFailed();
}

int IniEditFile(const std::string &path, const std::function<int(IniEdit &)> &change) {
  PLATFORM_GUARD_BEGIN
  core::TargetLock lock(path);
  if (!lock.held()) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  IniEdit edit;
  core::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.ok()) {
    if (!edit.LoadFrom(fd.get())) return -1;
  } else if (errno == ENOENT) {
    edit.Load(std::string());
  } else {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  int rc = change(edit);
  if (rc < 0) return -1;
  if (edit.failed()) {
    VESKCErrSet(ERR_READ_FAILED);
    return -1;
  }
  if (rc == 0 || !edit.changed()) return 0;
  return WriteFileAtomicWith(path, [&edit](int out) { return edit.WriteTo(out); }, 0644) ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

}  // namespace tavo
