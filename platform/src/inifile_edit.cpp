/* A read-modify-write of an INI file that parses only the sections it is asked about. */
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>

#include "core_internal.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tavo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view LineAt(const std::string &text, size_t &pos) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string::npos ? text.size() : nl;
  std::string_view line(text.data() + pos, end - pos);
  pos = nl == std::string::npos ? text.size() : nl + 1;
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

/* The scan follows IniParse line by line: a key line ending in a backslash swallows the next
 * line (a "[" line included) once a section has begun, and a "[" line without "]" makes the
 * whole text unreadable. */
bool IniEdit::Load(std::string text) {
  text_ = std::move(text);
  spans_.clear();
  placed_.clear();
  hidden_.clear();
  changed_ = false;
  preambleEnd_ = text_.size();
  spans_.reserve(text_.size() / 64 + 4);
  if (text_.find('\\') == std::string::npos) return LoadHeaders();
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
      spans_.back().end = text_.size();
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
  if (spans_.empty()) preambleEnd_ = start;
  else spans_.back().end = start;
  spans_.push_back(Span{std::string(TrimView(line.substr(1, close - 1))), start, text_.size()});
  return true;
}

/* Without a backslash no line goes on in the next, and only the lines that begin (after
 * blanks) with "[" matter: the scan jumps from one "[" to the next. */
bool IniEdit::LoadHeaders() {
  size_t at = 0;
  while ((at = text_.find('[', at)) != std::string::npos) {
    size_t start = at;
    while (start > 0 && text_[start - 1] != '\n' && IsBlank(text_[start - 1])) --start;
    if (start > 0 && text_[start - 1] != '\n') {
      at = text_.find('\n', at);  // a "[" within a line
      if (at == std::string::npos) break;
      continue;
    }
    size_t pos = start;
    if (!OpenSection(TrimView(LineAt(text_, pos)), start)) return false;
    at = pos;
  }
  return true;
}

const IniEdit::Placed *IniEdit::FindPlaced(const std::string &name) const {
  for (const auto &p : placed_)
    if (p.section.name == name) return &p;
  return nullptr;
}

bool IniEdit::Hidden(const std::string &name) const {
  return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
}

long IniEdit::FirstSpan(const std::string &name) const {
  if (Hidden(name)) return -1;
  for (size_t i = 0; i < spans_.size(); ++i)
    if (spans_[i].name == name) return static_cast<long>(i);
  return -1;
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
  for (size_t i = static_cast<size_t>(first); i < spans_.size(); ++i)
    if (spans_[i].name == name) part.append(text_, spans_[i].begin, spans_[i].end - spans_[i].begin).append("\n");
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

std::string IniEdit::Format() const {
  std::string out;
  out.reserve(text_.size() + 4096);
  auto endLine = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  /* Runs of sections kept as they were go out in one piece. */
  size_t runBegin = 0, runEnd = preambleEnd_;
  auto flush = [&] {
    if (runEnd > runBegin) {
      endLine();
      out.append(text_, runBegin, runEnd - runBegin);
    }
    runBegin = runEnd;
  };
  for (size_t i = 0; i < spans_.size(); ++i) {
    bool placedHere = false, hidden = Hidden(spans_[i].name);
    for (const auto &p : placed_) placedHere = placedHere || p.anchor == static_cast<long>(i);
    if (placedHere || hidden) flush();
    for (const auto &p : placed_)
      if (p.anchor == static_cast<long>(i)) {
        endLine();
        AppendFormatted(out, p.section);
      }
    if (hidden) {
      runBegin = runEnd = spans_[i].end;
      continue;
    }
    if (runEnd != spans_[i].begin) flush(), runBegin = spans_[i].begin;
    runEnd = spans_[i].end;
  }
  flush();
  for (const auto &p : placed_)
    if (p.anchor < 0) {
      endLine();
      AppendFormatted(out, p.section);
    }
  return out;
}

int IniEditFile(const std::string &path, const std::function<int(IniEdit &)> &change) {
  PLATFORM_GUARD_BEGIN
  core::TargetLock lock(path);
  if (!lock.held()) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  std::string text;
  if (!ReadFile(path, text)) {
    if (VESKCErrGet() != ERR_FILE_NOT_FOUND) return -1;
    text.clear();
  }
  IniEdit edit;
  if (!edit.Load(std::move(text))) return -1;
  int rc = change(edit);
  if (rc < 0) return -1;
  if (rc == 0 || !edit.changed()) return 0;
  return WriteFileAtomic(path, edit.Format(), 0644) ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

}  // namespace tavo
