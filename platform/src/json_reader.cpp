/* Reading JSON text. Besides strict JSON it accepts what documents written by hand or by older
 * writers have always been read with: comments, a trailing comma, a leading byte-order mark,
 * numbers with a leading '+' or leading zeros. */
#include <tavo/json.h>

#include <locale.h>
#include <math.h>
#include <stdlib.h>

#include <iterator>
#include <istream>

#include "json_internal.h"

namespace Json {

namespace {

/* How many containers may be open at once; deeper documents are refused, not recursed into. */
constexpr size_t kDepthLimit = 1000;

// ArraySeparator is the comma in objects as well as in arrays.
enum class Tok { ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd, String, Number, True, False, Null, ArraySeparator,
                 MemberSeparator, Comment, EndOfStream, Error };

// start and end point into the text being parsed; nothing is copied until a string or number is
// decoded.
struct Token {
  Tok type = Tok::Error;
  const char *start = nullptr;
  const char *end = nullptr;
};

// Recursive descent over one text, for a single use: cur_ only moves forward and the first failure
// unwinds every level by returning false. The options and the text are borrowed and must outlive
// the parser.
class Parser {
 public:
  Parser(const CharReader::Options &options, const char *begin, const char *end)
      : options_(options), begin_(begin), end_(end), cur_(begin) {}

  bool Parse(Value &root) {
    if (options_.skipBom && end_ - begin_ >= 3 && std::string_view(begin_, 3) == "\xEF\xBB\xBF") {
      // begin_ moves too, so that Message() counts columns from the first character after the
      // mark.
      begin_ += 3;
      cur_ = begin_;
    }
    if (!ReadValue(root, 1)) return false;
    Token next;
    // The result can be ignored: an unreadable token has type Error, which differs from
    // EndOfStream and so counts as extra content too. Comments after the value are skipped and do
    // not count.
    ReadTokenSkippingComments(next);
    if (options_.failIfExtra && next.type != Tok::EndOfStream)
      return Error("Extra non-whitespace after JSON value.", next.start);
    return true;
  }

  std::string Message() const {
    if (message_.empty()) return "";
    int line = 1;
    const char *lineStart = begin_;
    for (const char *p = begin_; p < errorAt_ && p != end_;) {
      char c = *p++;
      // A CR LF pair is taken as one line end; otherwise such files would count each line twice.
      if (c == '\r' && p != end_ && *p == '\n') ++p;
      if (c == '\r' || c == '\n') {
        lineStart = p;
        ++line;
      }
    }
    return "* Line " + std::to_string(line) + ", Column " + std::to_string(errorAt_ - lineStart + 1) + "\n  " +
           message_ + "\n";
  }

 private:
  bool Error(const char *message, const char *at) {
    message_ = message;
    errorAt_ = at ? at : cur_;
    return false;
  }
  bool Error(const std::string &message, const char *at) {
    // The literal picks the const char * overload, which sets the position; the composed text is
    // stored afterwards.
    Error("", at);
    message_ = message;
    return false;
  }

  // Yields 0 at the end without moving, so the scanners can ask for one more character with no
  // bounds check of their own.
  char NextChar() { return cur_ == end_ ? 0 : *cur_++; }

  void SkipSpaces() {
    while (cur_ != end_ && (*cur_ == ' ' || *cur_ == '\t' || *cur_ == '\r' || *cur_ == '\n')) ++cur_;
  }

  // The caller has already consumed the first letter, so rest is the remainder of the word. cur_
  // moves only on a full match.
  bool Match(std::string_view rest) {
    if (size_t(end_ - cur_) < rest.size() || std::string_view(cur_, rest.size()) != rest) return false;
    cur_ += rest.size();
    return true;
  }

  /* Digits, a fraction and an exponent as far as they go; a sign has been read. False for the
   * start of a spelled-out infinity, which is not a number here. */
  bool ScanNumber(bool checkInfinity) {
    const char *p = cur_;
    if (checkInfinity && p != end_ && *p == 'I') {
      cur_ = ++p;
      return false;
    }
    // p runs one character ahead, and cur_ is set to the character being returned. When a loop
    // stops at a character it does not want, cur_ therefore rests on it: after "12," it points at
    // the comma, ready for the next token.
    auto next = [&] { return (cur_ = p) < end_ ? *p++ : '\0'; };
    // Starting from '0' makes the digit loop fetch its first character. The scan is lenient: "1e"
    // passes here and is refused in DecodeDouble, where strtod_l stops before the 'e'.
    char c = '0';
    while (c >= '0' && c <= '9') c = next();
    if (c == '.') {
      c = next();
      while (c >= '0' && c <= '9') c = next();
    }
    if (c == 'e' || c == 'E') {
      c = next();
      if (c == '+' || c == '-') c = next();
      while (c >= '0' && c <= '9') c = next();
    }
    return true;
  }

  bool ScanString() {
    char c = 0;
    while (cur_ != end_) {
      c = NextChar();
      // The character after a backslash is skipped unseen, so an escaped quote does not end the
      // string. It is not stored in c either, so text that ends in an escaped quote still counts
      // as unterminated.
      if (c == '\\')
        NextChar();
      else if (c == '"')
        break;
    }
    return c == '"';
  }

  bool ScanComment() {
    char c = NextChar();
    if (c == '*') {
      // Requiring two characters before the step keeps *cur_ readable after NextChar() has taken
      // one of them.
      while (cur_ + 1 < end_) {
        c = NextChar();
        if (c == '*' && *cur_ == '/') break;
      }
      return NextChar() == '/';
    }
    if (c != '/') return false;
    while (cur_ != end_) {
      c = NextChar();
      if (c == '\n') break;
      if (c == '\r') {
        if (cur_ != end_ && *cur_ == '\n') NextChar();
        break;
      }
    }
    return true;
  }

  // The first character decides the kind of token and the scanners move cur_ past the rest. start
  // and end are set on failure as well, because the callers report errors at token.start.
  bool ReadToken(Token &token) {
    SkipSpaces();
    token.start = cur_;
    char c = NextChar();
    bool ok = true;
    switch (c) {
      case '{': token.type = Tok::ObjectBegin; break;
      case '}': token.type = Tok::ObjectEnd; break;
      case '[': token.type = Tok::ArrayBegin; break;
      case ']': token.type = Tok::ArrayEnd; break;
      case '"': token.type = Tok::String; ok = ScanString(); break;
      case '/': token.type = Tok::Comment; ok = ScanComment(); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        token.type = Tok::Number;
        // Without the infinity check ScanNumber cannot fail, so its result is not needed.
        ScanNumber(false);
        break;
      case '-':
        token.type = Tok::Number;
        ok = ScanNumber(options_.allowPlusSign);
        break;
      case '+':
        token.type = Tok::Number;
        ok = options_.allowPlusSign && ScanNumber(true);
        break;
      case 't': token.type = Tok::True; ok = Match("rue"); break;
      case 'f': token.type = Tok::False; ok = Match("alse"); break;
      case 'n': token.type = Tok::Null; ok = Match("ull"); break;
      case ',': token.type = Tok::ArraySeparator; break;
      case ':': token.type = Tok::MemberSeparator; break;
      case 0: token.type = Tok::EndOfStream; break;
      default: ok = false; break;
    }
    if (!ok) token.type = Tok::Error;
    token.end = cur_;
    return ok;
  }

  // Used wherever a comment may stand. ReadObject calls plain ReadToken for the colon, so a
  // comment between a member name and its colon is an error.
  bool ReadTokenSkippingComments(Token &token) {
    bool ok = ReadToken(token);
    while (ok && token.type == Tok::Comment) ok = ReadToken(token);
    return ok;
  }

  // Reads one value of any kind and is the point where ReadObject and ReadArray recurse. Scalars
  // count towards the depth as well: 1000 nested arrays pass if the innermost is empty, but a
  // number inside it would be at depth 1001 and is refused.
  bool ReadValue(Value &value, size_t depth) {
    if (depth > kDepthLimit) return Error("Exceeded stackLimit in readValue().", cur_);
    Token token;
    // A failed read leaves type Error, which ends in the default branch below.
    ReadTokenSkippingComments(token);
    switch (token.type) {
      case Tok::ObjectBegin: return ReadObject(value, depth);
      case Tok::ArrayBegin: return ReadArray(value, depth);
      case Tok::Number: return DecodeNumber(token, value);
      case Tok::String: {
        std::string text;
        if (!DecodeString(token, text)) return false;
        value = Value(std::move(text));
        return true;
      }
      case Tok::True: value = Value(true); return true;
      case Tok::False: value = Value(false); return true;
      case Tok::Null: value = Value(); return true;
      default: return Error("Syntax error: value, object or array expected.", token.start);
    }
  }

  // Fills the object in place, so after a failure it keeps the members read so far.
  bool ReadObject(Value &object, size_t depth) {
    object = Value(objectValue);
    // Holds the previous member name across rounds, which tells the first round from a later one.
    // In {"a":1,} the closing brace arrives while name is "a", so it passes only with
    // allowTrailingCommas; in {} name is still empty.
    std::string name;
    Token tokenName;
    while (ReadTokenSkippingComments(tokenName)) {
      // The classic reader let a trailing comma pass after an empty member name.
      if (tokenName.type == Tok::ObjectEnd && (name.empty() || options_.allowTrailingCommas)) return true;
      name.clear();
      if (tokenName.type != Tok::String) break;
      if (!DecodeString(tokenName, name)) return false;
      Token colon;
      if (!ReadToken(colon) || colon.type != Tok::MemberSeparator)
        return Error("Missing ':' after object member name", colon.start);
      // A name given twice keeps its last value.
      if (!ReadValue(object[name], depth + 1)) return false;
      Token comma;
      if (!ReadTokenSkippingComments(comma) || (comma.type != Tok::ObjectEnd && comma.type != Tok::ArraySeparator))
        return Error("Missing ',' or '}' in object declaration", comma.start);
      if (comma.type == Tok::ObjectEnd) return true;
    }
    return Error("Missing '}' or object member name", tokenName.start);
  }

  bool ReadArray(Value &array, size_t depth) {
    array = Value(arrayValue);
    for (ArrayIndex index = 0;; ++index) {
      // The closing bracket is looked for by hand, since reading it as a token would consume the
      // start of the element that ReadValue has to read itself.
      SkipSpaces();
      if (cur_ != end_ && *cur_ == ']' && (index == 0 || options_.allowTrailingCommas)) {
        ++cur_;
        return true;
      }
      if (!ReadValue(array[index], depth + 1)) return false;
      Token next;
      bool ok = ReadTokenSkippingComments(next);
      if (!ok || (next.type != Tok::ArraySeparator && next.type != Tok::ArrayEnd))
        return Error("Missing ',' or ']' in array declaration", next.start);
      if (next.type == Tok::ArrayEnd) return true;
    }
  }

  /* Integers that fit 64 bits stay integers (signed where they fit, as the classic reader only
   * below 2^31); the rest are doubles. */
  bool DecodeNumber(const Token &token, Value &value) {
    // The text is walked digit by digit and handed to DecodeDouble at the first character that is
    // no digit. That includes a leading '+', so "+5" is stored as a double while "5" is stored as
    // an integer.
    const char *p = token.start;
    bool negative = *p == '-';
    if (negative) ++p;
    // With lastDigitMax this splits the largest magnitude into its leading digits and its last
    // one: 1844674407370955161 and 5 for 18446744073709551615, or 922337203685477580 and 8 for
    // -9223372036854775808.
    const UInt64 threshold = negative ? UInt64(INT64_MAX) / 10 : UINT64_MAX / 10;
    const unsigned lastDigitMax = negative ? 8 : 5;
    UInt64 n = 0;
    while (p < token.end) {
      char c = *p++;
      if (c < '0' || c > '9') return DecodeDouble(token, value);
      unsigned digit = unsigned(c - '0');
      // Tested before multiplying, so n cannot wrap. At exactly the threshold one more digit fits
      // if it is the last and small enough: 18446744073709551615 stays an integer, while
      // 18446744073709551616 becomes a double.
      if (n >= threshold && (n > threshold || p != token.end || digit > lastDigitMax))
        return DecodeDouble(token, value);
      n = n * 10 + digit;
    }
    // The negative value is built from n / 10 and n % 10 because 9223372036854775808 has no
    // positive Int64 to negate. For positive numbers smallIntsOnly decides the signedness:
    // 3000000000 is unsigned with it and signed without.
    if (negative)
      value = Value(-Int64(n / 10) * 10 - Int64(n % 10));
    else if (n <= UInt64(options_.smallIntsOnly ? INT32_MAX : INT64_MAX))
      value = Value(Int64(n));
    else
      value = Value(n);
    return true;
  }

  bool DecodeDouble(const Token &token, Value &value) {
    // The program's locale may use a decimal comma, which would make strtod stop at the '.' of
    // "1.5". The C locale object is created once and kept.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // Copied because strtod_l needs a terminating zero, which the source text does not have at the
    // end of a number.
    std::string text(token.start, token.end);
    char *stop = nullptr;
    double d = strtod_l(text.c_str(), &stop, cLocale);
    bool whole = stop != text.c_str() && *stop == '\0';
    // A number beyond the range of a double is refused rather than read as infinite.
    if (!whole || d == HUGE_VAL || d == -HUGE_VAL)
      return Error("'" + text + "' is not a number.", token.start);
    value = Value(d);
    return true;
  }

  // Appends to out, so the caller passes an empty string. The token's length is enough to reserve,
  // as no escape decodes to more bytes than it is written with.
  bool DecodeString(const Token &token, std::string &out) {
    out.reserve(size_t(token.end - token.start));
    // ScanString has made sure of both quotes, so one character can be dropped at each end.
    const char *p = token.start + 1;
    const char *end = token.end - 1;
    while (p != end) {
      char c = *p++;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p == end) return Error("Empty escape sequence in string", p);
      char escape = *p++;
      // '/' is handled apart because it is not in kEscapes, the table shared with the writers.
      // EscapedByte gives 0 for unknown letters, which leads on to the test for 'u'.
      if (char byte = escape == '/' ? '/' : detail::EscapedByte(escape)) {
        out += byte;
        continue;
      }
      if (escape != 'u') return Error("Bad escape sequence in string", p);
      unsigned cp = 0;
      if (!DecodeCodePoint(p, end, cp)) return false;
      AppendUtf8(out, cp);
    }
    return true;
  }

  /* A \u escape; a high surrogate takes the escape after it as its low half. */
  bool DecodeCodePoint(const char *&p, const char *end, unsigned &cp) {
    if (!DecodeHex4(p, end, cp)) return false;
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    // The second half needs six characters, a backslash, a 'u' and four digits; checking that here
    // covers the two reads below.
    if (end - p < 6) return Error("additional six characters expected to parse unicode surrogate pair.", p);
    if (*p++ != '\\' || *p++ != 'u')
      return Error("expecting another \\u token to begin the second half of a unicode surrogate pair", p);
    unsigned low = 0;
    if (!DecodeHex4(p, end, low)) return false;
    cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
    return true;
  }

  // Four hex digits, highest first, with p left after them: "20aC" gives 0x20AC. Either case is
  // accepted.
  bool DecodeHex4(const char *&p, const char *end, unsigned &unit) {
    if (end - p < 4) return Error("Bad unicode escape sequence in string: four digits expected.", p);
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p++;
      unit <<= 4;
      if (c >= '0' && c <= '9') unit += unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') unit += unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit += unsigned(c - 'A' + 10);
      else return Error("Bad unicode escape sequence in string: hexadecimal digit expected.", p);
    }
    return true;
  }

  // The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82
  // AC, and 0x1F600 becomes F0 9F 98 80.
  static void AppendUtf8(std::string &out, unsigned cp) {
    if (cp <= 0x7F) {
      out += char(cp);
    } else if (cp <= 0x7FF) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  const CharReader::Options &options_;
  const char *begin_;
  const char *end_;
  const char *cur_;
  std::string message_;
  // Meaningful only while message_ is not empty.
  const char *errorAt_ = nullptr;
};

}  // namespace

// root is replaced even when parsing fails, by whatever had been read until then, so callers must
// check the result. errs is overwritten as well and is empty after success. Either pointer may be
// null.
bool CharReader::parse(const char *begin, const char *end, Value *root, std::string *errs) const {
  Parser parser(options_, begin, end);
  Value parsed;
  bool ok = parser.Parse(parsed);
  if (root) *root = std::move(parsed);
  if (errs) *errs = parser.Message();
  return ok;
}

CharReaderBuilder::CharReaderBuilder() { settings_["failIfExtra"] = false; }

// The caller owns the reader. Of the settings only failIfExtra is looked up; the other options
// keep their defaults.
CharReader *CharReaderBuilder::newCharReader() const {
  CharReader::Options options;
  options.failIfExtra = settings_["failIfExtra"].asBool();
  return new CharReader(options);
}

bool parseFromStream(const CharReaderBuilder &builder, std::istream &in, Value *root, std::string *errs) {
  // The stream is drained to its end before parsing, so a second document in it cannot be read by
  // another call.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), root, errs);
}

// Text after the value is ignored, since the builder leaves failIfExtra off, yet it is consumed.
// root has already been overwritten when the exception is thrown.
std::istream &operator>>(std::istream &in, Value &root) {
  std::string errs;
  if (!parseFromStream(CharReaderBuilder(), in, &root, &errs)) throw std::runtime_error(errs);
  return in;
}

bool Reader::parse(const std::string &document, Value &root, bool collectComments) {
  return parse(document.data(), document.data() + document.size(), root, collectComments);
}

// Turns off the leniencies that the other entry points leave to the defaults. The last parameter
// is ignored: comments are skipped and not kept.
bool Reader::parse(const char *begin, const char *end, Value &root, bool) {
  CharReader::Options options;
  options.allowTrailingCommas = false;
  options.skipBom = false;
  options.allowPlusSign = false;
  options.smallIntsOnly = true;
  return CharReader(options).parse(begin, end, &root, &errors_);
}

}  // namespace Json
