/* A read-modify-write of an INI file that parses only the sections it is asked about. */
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>

#include "core_internal.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVO_INI_SCAN_AVX2 1
#endif

namespace tavo {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view TrimView(std::string_view s) {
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

/* One pass over the text: it checks every header as IniParse reads it and notes where the
 * sections of the names it looks for lie. */
class IniEdit::Scan {
 public:
  /* The order of wanted: a name's size and last character decide most comparisons, so a header
   * is mostly passed over without comparing texts (share names tend to differ at their end). */
  static bool Before(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    if (a.empty() || a.back() != b.back()) return !a.empty() && a.back() < b.back();
    return a < b;
  }
  /* wanted is sorted by Before. */
  explicit Scan(std::vector<std::pair<std::string_view, Spans *>> wanted) : wanted_(std::move(wanted)) {
    for (const auto &w : wanted_) {
      size_t size = w.first.size();
      if (size < 64) sizes_ |= uint64_t{1} << size;
      else anyLong_ = true;
      heads_ |= uint64_t{1} << HeadBit(w.first, HeadWord(w.first, w.first.data() + size));
    }
  }
  /* The first eight bytes of name (fewer for a shorter one, the rest zero); the text may be
   * read up to end. */
  static uint64_t HeadWord(std::string_view name, const char *end) {
    uint64_t word = 0;
    size_t size = std::min<size_t>(name.size(), 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end - name.data() >= 8) {
      memcpy(&word, name.data(), 8);
      return size == 8 ? word : word & ((uint64_t{1} << (8 * size)) - 1);
    }
#endif
    memcpy(&word, name.data(), size);
    return word;
  }
  /* A header named name (trimmed, head its HeadWord) begins at offset start. */
  void Header(std::string_view name, uint64_t head, size_t start) {
    Close(start);
    if (MayWant(name, head)) Look(name, start);
  }
  /* The trimmed header line, starting with "["; false (ERR_BAD_FORMAT) without "]". */
  bool HeaderLine(std::string_view line, size_t start) {
    size_t close = line.find(']');
    if (close == std::string_view::npos) {
      VESKCErrSet(ERR_BAD_FORMAT);
      return false;
    }
    std::string_view name = TrimView(line.substr(1, close - 1));
    Header(name, HeadWord(name, line.data() + line.size()), start);
    begun_ = true;
    return true;
  }
  /* The text ends at size. */
  void Close(size_t size) {
    if (open_) open_->back().end = size;
    open_ = nullptr;
  }
  bool begun() const { return begun_; }

 private:
  /* Whether name is looked for: a header that passed MayWant, which is rare. */
  __attribute__((noinline)) void Look(std::string_view name, size_t start) {
    auto it = std::lower_bound(wanted_.begin(), wanted_.end(), name,
                               [](const auto &w, std::string_view n) { return Before(w.first, n); });
    if (it != wanted_.end() && it->first == name) {
      it->second->push_back(Span{start, std::string::npos});
      open_ = it->second;
    }
  }
  /* One of 64 bits for a name's size and first bytes. */
  static unsigned HeadBit(std::string_view name, uint64_t head) {
    return static_cast<unsigned>(((head ^ name.size()) * 0xff51afd7ed558ccdull) >> 58);
  }
  /* False when no name looked for has the size of name, or the bit of its size and first
   * bytes: nearly every header of a large file, passed over without a search. */
  bool MayWant(std::string_view name, uint64_t head) const {
    size_t size = name.size();
    if (size < 64 ? !(sizes_ >> size & 1) : !anyLong_) return false;
    return heads_ >> HeadBit(name, head) & 1;
  }
  std::vector<std::pair<std::string_view, Spans *>> wanted_;
  uint64_t sizes_ = 0;      // bit n: a name of n characters is looked for
  bool anyLong_ = false;    // one of 64 or more
  uint64_t heads_ = 0;      // the HeadBit of each
  Spans *open_ = nullptr;   // the last section found, whose end is the next header
  bool begun_ = false;      // a header line was read (only HeaderLine's callers ask)
};

namespace {

/* The first "]" or newline from p on, or end when there is neither. A name is short: the
 * bytes are tested eight at a time, which saves a mispredicted loop exit on every header. */
inline const char *NameEnd(const char *p, const char *end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    uint64_t close = word ^ (kOnes * ']'), newline = word ^ (kOnes * '\n');
    /* The lowest high bit set marks the first byte that was zero, exactly. */
    uint64_t hits = ((close - kOnes) & ~close & kHighs) | ((newline - kOnes) & ~newline & kHighs);
    if (hits) return p + (__builtin_ctzll(hits) >> 3);
  }
#endif
  while (p < end && *p != ']' && *p != '\n') ++p;
  return p;
}

/* Without a backslash no line goes on in the next, and only the lines that begin (after
 * blanks) with "[" matter: the scan jumps from one "[" to the next. region holds whole lines
 * and starts at offset base of the text. */
template <class Scan>
bool ScanHeaders(std::string_view region, size_t base, Scan &scan) {
  const char *text = region.data();
  const char *const end = text + region.size();
  for (const char *at = text; at < end;) {
    const char *open = static_cast<const char *>(memchr(at, '[', static_cast<size_t>(end - at)));
    if (!open) break;
    const char *start = open;
    if (start > text && start[-1] != '\n') {  // blanks before it, or a "[" within a line
      while (start > text && start[-1] != '\n' && IsBlank(start[-1])) --start;
      if (start > text && start[-1] != '\n') {
        at = open + 1;
        continue;
      }
    }
    /* The name ends at the first "]"; the rest of the line does not matter. */
    const char *close = NameEnd(open + 1, end);
    if (close == end || *close != ']') {
      VESKCErrSet(ERR_BAD_FORMAT);
      return false;
    }
    std::string_view name(open + 1, static_cast<size_t>(close - open - 1));
    if (!name.empty() && (IsBlank(name.front()) || IsBlank(name.back()))) name = TrimView(name);
    scan.Header(name, Scan::HeadWord(name, end), base + static_cast<size_t>(start - text));
    at = close + 1;
  }
  return true;
}

#ifdef TAVO_INI_SCAN_AVX2
/* Every processor with AVX2 has these. */
bool HasVectorScan() {
  const core::CpuFeatures &cpu = core::Cpu();
  return cpu.avx2 && cpu.bmi1 && cpu.bmi2;
}

std::atomic<bool> &VectorScan() {
  static std::atomic<bool> on{HasVectorScan()};
  return on;
}

/* Bit i: byte i of the 64 in lo and hi is c. */
__attribute__((target("avx2"))) inline uint64_t BitsOf(__m256i lo, __m256i hi, char c) {
  const __m256i want = _mm256_set1_epi8(c);
  uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, want)));
  uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, want)));
  return uint64_t{high} << 32 | low;
}

/* The "[" of the 64 bytes at block, offsets from a stretch's start, noted at opens[count] on
 * (one without a branch: a block seldom holds more); the backslashes join backslashes. */
__attribute__((target("avx2,bmi"))) inline size_t NoteOpens(const char *block, uint16_t offset, uint16_t *opens,
                                                             size_t count, __m256i &backslashes) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block));
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32));
  backslashes = _mm256_or_si256(backslashes, _mm256_or_si256(_mm256_cmpeq_epi8(lo, backslash),
                                                              _mm256_cmpeq_epi8(hi, backslash)));
  uint64_t bits = BitsOf(lo, hi, '[');
  /* tzcnt of no bit is 64: a note past the count, which the next block's overwrites. */
  opens[count] = static_cast<uint16_t>(offset + _tzcnt_u64(bits));
  count += bits != 0;
  for (bits &= bits - 1; bits; bits &= bits - 1) opens[count++] = static_cast<uint16_t>(offset + __builtin_ctzll(bits));
  return count;
}

/* The "[" at open as ScanHeaders reads it, for the vector scan's rare cases; false: a header
 * without "]". */
template <class Scan>
__attribute__((noinline)) bool ScanBracket(const char *text, const char *end, const char *open, size_t base, Scan &scan) {
  const char *start = open;
  if (start > text && start[-1] != '\n') {  // blanks before it, or a "[" within a line
    while (start > text && IsBlank(start[-1])) --start;
    if (start > text && start[-1] != '\n') return true;
  }
  const char *close = NameEnd(open + 1, end);
  if (close == end || *close != ']') return false;
  std::string_view name(open + 1, static_cast<size_t>(close - open - 1));
  if (!name.empty() && (IsBlank(name.front()) || IsBlank(name.back()))) name = TrimView(name);
  scan.Header(name, Scan::HeadWord(name, end), base + static_cast<size_t>(start - text));
  return true;
}

/* The vector scan's answer to a header without "]": a line that goes on in the next one may
 * have swallowed it, which is for the whole reading to tell (0), else ERR_BAD_FORMAT (-1). */
__attribute__((target("avx2"))) inline int Unclosed(__m256i backslashes) {
  if (!_mm256_testz_si256(backslashes, backslashes)) return 0;
  VESKCErrSet(ERR_BAD_FORMAT);
  return -1;
}

/* What ScanHeaders reads, and the test for a backslash with it. The "[" of a stretch of the
 * text are found 64 bytes a step and noted, then looked at one by one: the looks do not wait
 * for each other, as a search from the end of one header to the next does, and no branch
 * depends on how many "[" a block holds. A header first on its line whose name of fewer than
 * 32 bytes holds no byte up to the space is read from one vector of the bytes after its "[";
 * any other goes the way ScanHeaders goes. 1: scanned; 0: a backslash stands in region; -1: a
 * header without "]" (ERR_BAD_FORMAT). */
template <class Scan>
__attribute__((target("avx2,bmi,bmi2"))) int ScanRegionAvx2(std::string_view region, size_t base, Scan &scan) {
  constexpr size_t kStretch = 2048;
  const char *const text = region.data();
  const char *const end = text + region.size();
  const __m256i closeByte = _mm256_set1_epi8(']'), space = _mm256_set1_epi8(' ');
  __m256i backslashes = _mm256_setzero_si256();
  uint16_t opens[kStretch + 1];
  for (const char *stretch = text; stretch < end; stretch += kStretch) {
    size_t bytes = std::min<size_t>(static_cast<size_t>(end - stretch), kStretch), whole = bytes & ~size_t{63};
    size_t count = 0;
    for (size_t at = 0; at < whole; at += 64)
      count = NoteOpens(stretch + at, static_cast<uint16_t>(at), opens, count, backslashes);
    if (whole < bytes) {  // the rest, then bytes that are none of those looked for
      alignas(32) char tail[64] = {};
      memcpy(tail, stretch + whole, bytes - whole);
      count = NoteOpens(tail, static_cast<uint16_t>(whole), opens, count, backslashes);
    }
    /* The "[" from first to fast have a byte before them and 32 after them: the one at the
     * text's start and those in its last 32 bytes take the plain steps. */
    const size_t last = static_cast<size_t>(std::max<std::ptrdiff_t>(end - 32 - stretch, 0));
    const size_t first = stretch == text && count > 0 && opens[0] == 0 ? 1 : 0;
    size_t fast = count;
    while (fast > first && opens[fast - 1] >= last) --fast;
    if (first && !ScanBracket(text, end, text, base, scan)) return Unclosed(backslashes);
    const size_t stretchBase = base + static_cast<size_t>(stretch - text);
    for (size_t k = first; k < fast; ++k) {
      size_t at = opens[k];
      if (stretch[at - 1] == '\n') {
        __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(stretch + at + 1));
        uint32_t closes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(after, closeByte)));
        uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(after, space), after)));
        /* The "]" comes before any newline, blank or other byte up to the space. */
        uint32_t stop = (closes | low) & -(closes | low);
        if (stop & closes) {
          uint64_t word;
          memcpy(&word, stretch + at + 1, 8);
          unsigned size = static_cast<unsigned>(__builtin_ctz(stop));
          scan.Header(std::string_view(stretch + at + 1, size), _bzhi_u64(word, size * 8), stretchBase + at);
          continue;
        }
      }
      if (!ScanBracket(text, end, stretch + at, base, scan)) return Unclosed(backslashes);
    }
    for (size_t k = std::max(fast, first); k < count; ++k)
      if (!ScanBracket(text, end, stretch + opens[k], base, scan)) return Unclosed(backslashes);
  }
  return _mm256_testz_si256(backslashes, backslashes) ? 1 : 0;
}
#endif

/* The headers of region (whole lines, starting at offset base of the text) as ScanHeaders reads
 * them, with AVX2 where the processor has it. 1: scanned; 0: a backslash stands in region (no
 * header may be taken from it); -1: a header without "]" (ERR_BAD_FORMAT). */
template <class Scan>
int ScanRegion(std::string_view region, size_t base, Scan &scan) {
#ifdef TAVO_INI_SCAN_AVX2
  if (VectorScan().load(std::memory_order_relaxed)) return ScanRegionAvx2(region, base, scan);
#endif
  if (memchr(region.data(), '\\', region.size())) return 0;
  return ScanHeaders(region, base, scan) ? 1 : -1;
}

/* The scan follows IniParse line by line: a key line ending in a backslash swallows the next
 * line (a "[" line included) once a section has begun, and a "[" line without "]" makes the
 * whole text unreadable. A last line that goes on into nothing ends the scan: IniParse drops
 * its backslash, and so must the text written back, or it would swallow whatever is written
 * after it; *tailAt (npos when there is none) and *tail then say where that line begins and
 * what it reads as. */
template <class Scan>
bool ScanLines(std::string_view text, Scan &scan, size_t *tailAt, std::string *tail) {
  *tailAt = std::string::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::string_view raw = LineAt(text, pos);
    std::string joined;  /* only built for a continued line, which is rare */
    bool isJoined = false;
    bool dangling = false;
    while (scan.begun() && Continues(isJoined ? std::string_view(joined) : raw)) {
      if (!isJoined) joined.assign(raw);
      isJoined = true;
      joined.erase(joined.find_last_of('\\'));
      if (pos < text.size()) joined += LineAt(text, pos);
      else dangling = true;
    }
    if (dangling) {
      *tailAt = start;
      *tail = std::move(joined);
      return true;
    }
    std::string_view line = TrimView(isJoined ? std::string_view(joined) : raw);
    if (line.empty() || line[0] != '[') continue;
    if (!scan.HeaderLine(line, start)) return false;
  }
  return true;
}

}  // namespace

void IniEdit::Reset() {
  fd_ = -1;
  last_ = '\n';
  text_.clear();
  joins_ = false;
  size_ = 0;
  found_.clear();
  placed_.clear();
  hidden_.clear();
  changed_ = failed_ = false;
}

/* The names not looked for yet join found_ (kept sorted); the scan notes their sections there. */
IniEdit::Scan IniEdit::ScanOf(const std::vector<std::string> &names) const {
  std::vector<std::string> fresh;
  for (const auto &key : names) {
    std::string name = core::Trim(key, " \t\r\f\v");
    if (!FindFound(name)) fresh.push_back(std::move(name));
  }
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  for (const auto &name : fresh) found_.emplace_back(name, Spans());
  std::sort(found_.begin(), found_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, Spans *>> wanted;
  for (const auto &name : fresh) {
    auto it = std::lower_bound(found_.begin(), found_.end(), name,
                               [](const auto &f, const std::string &n) { return f.first < n; });
    wanted.emplace_back(it->first, &it->second);
  }
  std::sort(wanted.begin(), wanted.end(), [](const auto &a, const auto &b) { return Scan::Before(a.first, b.first); });
  return Scan(std::move(wanted));
}

IniEdit::Spans *IniEdit::FindFound(const std::string &name) const {
  auto it = std::lower_bound(found_.begin(), found_.end(), name,
                             [](const auto &f, const std::string &n) { return f.first < n; });
  return it != found_.end() && it->first == name ? &it->second : nullptr;
}

bool IniEdit::Load(std::string text, const std::vector<std::string> &names) {
  Reset();
  text_ = std::move(text);
  size_ = text_.size();
  joins_ = text_.find('\\') != std::string::npos;
  Scan scan = ScanOf(names);
  if (!joins_) {
    if (ScanRegion(text_, 0, scan) < 0) return false;
  } else {
    size_t tailAt;
    std::string tail;
    if (!ScanLines(text_, scan, &tailAt, &tail)) return false;
    if (tailAt != std::string::npos) {
      text_.resize(tailAt);
      text_ += tail;
      text_ += '\n';
      size_ = text_.size();
    }
  }
  scan.Close(size_);
  return true;
}

/* The file goes through the buffer in runs of whole lines. 1: scanned, with the size read;
 * 0: a backslash was found, so the text must be read whole; -1: failure. */
int IniEdit::ScanFile(Scan &scan, size_t &size, char &last) const {
  struct stat st;
  core::ScratchBuffer scratch(fstat(fd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0);
  auto &buf = scratch.get();
  size_t have = 0, base = 0;
  for (bool end = false; !end;) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // a line longer than the buffer
    ssize_t n = pread(fd_, buf.data() + have, buf.size() - have, static_cast<off_t>(base + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      VESKCErrSet(ERR_READ_FAILED);
      return -1;
    }
    end = n == 0;
    have += static_cast<size_t>(n);
    if (have) last = buf[have - 1];
    std::string_view got(buf.data(), have);
    size_t lines = end ? have : got.rfind('\n') + 1;  // 0 when no line is complete yet
    int rc = ScanRegion(got.substr(0, lines), base, scan);
    if (rc <= 0) return rc;
    memmove(buf.data(), buf.data() + lines, have - lines);
    have -= lines;
    base += lines;
  }
  size = base;
  return 1;
}

/* A text with a backslash anywhere is read whole and scanned line by line instead, as Load
 * does. */
bool IniEdit::LoadFrom(int fd, const std::vector<std::string> &names) {
  Reset();
  fd_ = fd;
  Scan scan = ScanOf(names);
  int rc = ScanFile(scan, size_, last_);
  if (rc == 0) {
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0) {  // the scan reads by offset, whatever the descriptor's
      VESKCErrSet(ERR_READ_FAILED);
      return false;
    }
    return ReadFd(fd, text) && Load(std::move(text), names);
  }
  if (rc < 0) return false;
  scan.Close(size_);
  return true;
}

/* The sections of a name, found by a scan of its own when it was not looked for yet; null when
 * that scan failed (the file changed under the edit). */
const IniEdit::Spans *IniEdit::SpansOf(const std::string &name) const {
  if (const Spans *spans = FindFound(name)) return spans;
  Scan scan = ScanOf({name});
  bool ok;
  if (fd_ >= 0) {
    size_t size = 0;
    char last;
    ok = ScanFile(scan, size, last) > 0 && size == size_;
  } else if (joins_) {
    size_t tailAt;
    std::string tail;
    ok = ScanLines(text_, scan, &tailAt, &tail);
  } else {
    ok = ScanRegion(text_, 0, scan) > 0;
  }
  scan.Close(size_);
  if (!ok) {
    failed_ = true;
    VESKCErrSet(ERR_READ_FAILED);
    return nullptr;
  }
  return FindFound(name);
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

size_t IniEdit::FirstSpan(const std::string &name) const {
  if (Hidden(name)) return std::string::npos;
  const Spans *spans = SpansOf(name);
  return spans && !spans->empty() ? spans->front().begin : std::string::npos;
}

bool IniEdit::Get(const std::string &key, IniSection *out) const {
  std::string name = core::Trim(key, " \t\r\f\v");
  if (const Placed *p = FindPlaced(name)) {
    if (out) *out = p->section;
    return true;
  }
  if (FirstSpan(name) == std::string::npos) return false;
  if (!out) return true;
  /* Its text, repeats included, read as IniParse reads the whole file. */
  std::string part;
  for (const Span &span : *FindFound(name)) {
    size_t at = part.size(), size = span.end - span.begin;
    part.resize(at + size);
    if (!ReadText(span.begin, size, &part[at])) return false;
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
  size_t first = FirstSpan(name);
  if (first != std::string::npos) hidden_.push_back(name);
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
  if (FirstSpan(name) != std::string::npos) {
    hidden_.push_back(name);
    found = true;
  }
  changed_ = changed_ || found;
  return found;
}

/* The text read, less the sections no longer written, in runs; a section set in place of one
 * goes where the first of that name stood. */
std::vector<IniEdit::Piece> IniEdit::Layout() const {
  Spans cuts;
  for (const auto &name : hidden_)
    if (const Spans *spans = FindFound(name)) cuts.insert(cuts.end(), spans->begin(), spans->end());
  std::sort(cuts.begin(), cuts.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
  cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const Span &a, const Span &b) { return a.begin == b.begin; }),
             cuts.end());
  std::vector<Piece> out;
  size_t kept = 0;  // where the text not written out yet begins
  for (const Span &cut : cuts) {
    if (cut.begin > kept) out.push_back(Piece{kept, cut.begin - kept, nullptr});
    for (const auto &p : placed_)
      if (p.anchor == cut.begin) out.push_back(Piece{0, 0, &p.section});
    kept = cut.end;
  }
  if (size_ > kept) out.push_back(Piece{kept, size_ - kept, nullptr});
  for (const auto &p : placed_)
    if (p.anchor == std::string::npos) out.push_back(Piece{0, 0, &p.section});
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
  core::ScratchBuffer scratch;
  core::ChunkWriter out(fd, scratch.get());
  core::FileRangeCopy copy;
  std::string formatted;
  auto writeFailed = [] { return core::WriteErrorCode(errno); };
  for (const Piece &piece : Layout()) {
    if (!out.AtLineStart() && !out.Put("\n")) return writeFailed();
    if (piece.section) {
      formatted.clear();
      AppendFormatted(formatted, *piece.section);
      if (!out.Put(formatted)) return writeFailed();
      continue;
    }
    if (fd_ < 0) {
      if (!out.Put(std::string_view(text_).substr(piece.begin, piece.size))) return writeFailed();
      continue;
    }
    int rc = copy.CopyThrough(out, fd_, piece.begin, piece.size);
    if (rc == ERR_READ_FAILED) failed_ = true;
    if (rc) return rc;
    /* A run ends before a header, at a line's start, or where the text ends. */
    out.WroteOutside(piece.begin + piece.size == size_ ? last_ : '\n');
  }
  return out.Flush() ? 0 : writeFailed();
}

namespace core {
void SetIniVectorScan(bool on) {
#ifdef TAVO_INI_SCAN_AVX2
  VectorScan().store(on && HasVectorScan(), std::memory_order_relaxed);
#else
  (void)on;
#endif
}
}  // namespace core

int IniEditFile(const std::string &path, const std::function<int(IniEdit &)> &change) {
  return IniEditFile(path, {}, change);
}

int IniEditFile(const std::string &path, const std::vector<std::string> &names,
                const std::function<int(IniEdit &)> &change) {
  PLATFORM_GUARD_BEGIN
  core::TargetLock lock(path);
  if (!lock.held()) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  IniEdit edit;
  core::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.ok()) {
    if (!edit.LoadFrom(fd.get(), names)) return -1;
  } else if (errno == ENOENT) {
    edit.Load(std::string(), names);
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
