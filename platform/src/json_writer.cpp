/* Writing JSON text: the indented form, the compact form, quoted strings. */
#include <tavo/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "json_internal.h"

namespace Json {

namespace detail {

std::string DoubleText(double value) {
  if (std::isnan(value)) return "null";
  if (std::isinf(value)) return value < 0 ? "-1e+9999" : "1e+9999";
  char buf[40];
  int length = snprintf(buf, sizeof(buf), "%.17g", value);
  std::string text(buf, length > 0 ? size_t(length) : 0);
  // A locale with a decimal comma must not leak into the document.
  for (char &c : text)
    if (c == ',') c = '.';
  if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
  return text;
}

namespace {

/* The code point starting at *p, advancing p to its last byte. Malformed sequences give
 * U+FFFD; continuation bytes are taken as they come, as this format has always been written. */
unsigned NextCodePoint(const char *&p, const char *end) {
  const unsigned kReplacement = 0xFFFD;
  auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])) & 0x3F; };
  unsigned first = static_cast<unsigned char>(*p);
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (end - p < 2) return kReplacement;
    unsigned cp = ((first & 0x1F) << 6) | byte(1);
    p += 1;
    return cp < 0x80 ? kReplacement : cp;
  }
  if (first < 0xF0) {
    if (end - p < 3) return kReplacement;
    unsigned cp = ((first & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    p += 2;
    if (cp >= 0xD800 && cp <= 0xDFFF) return kReplacement;
    return cp < 0x800 ? kReplacement : cp;
  }
  if (first < 0xF8) {
    if (end - p < 4) return kReplacement;
    unsigned cp = ((first & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    p += 3;
    return cp < 0x10000 ? kReplacement : cp;
  }
  return kReplacement;
}

void AppendHex4(std::string &out, unsigned unit) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\u";
  out += kDigits[(unit >> 12) & 0xF];
  out += kDigits[(unit >> 8) & 0xF];
  out += kDigits[(unit >> 4) & 0xF];
  out += kDigits[unit & 0xF];
}

}  // namespace

void AppendQuoted(std::string &out, const char *text, size_t length, bool escapeNonAscii) {
  out += '"';
  const char *end = text + length;
  for (const char *p = text; p != end; ++p) {
    unsigned cp = static_cast<unsigned char>(*p);
    if (char letter = EscapeLetter(*p)) {
      out += '\\';
      out += letter;
    } else if (cp < 0x20) {
      AppendHex4(out, cp);
    } else if (cp < 0x80 || !escapeNonAscii) {
      out += *p;
    } else {
      cp = NextCodePoint(p, end);
      if (cp < 0x10000) {
        AppendHex4(out, cp);
      } else {
        cp -= 0x10000;
        AppendHex4(out, 0xD800 + ((cp >> 10) & 0x3FF));
        AppendHex4(out, 0xDC00 + (cp & 0x3FF));
      }
    }
  }
  out += '"';
}

}  // namespace detail

namespace {

/* The indented form opens a nested object or array on a line of its own, below its member name,
 * and puts every element of an array on its own line; the compact form has no line breaks. */
class TextWriter {
 public:
  TextWriter(std::string indentation, bool escapeNonAscii)
      : unit_(std::move(indentation)), colon_(unit_.empty() ? ":" : " : "), escapeNonAscii_(escapeNonAscii) {}

  void Write(const Value &value) {
    switch (value.type()) {
      case nullValue: out_ += "null"; break;
      case intValue: out_ += std::to_string(value.asInt64()); break;
      case uintValue: out_ += std::to_string(value.asUInt64()); break;
      case realValue: out_ += detail::DoubleText(value.asDouble()); break;
      case booleanValue: out_ += value.asBool() ? "true" : "false"; break;
      case stringValue: {
        const std::string text = value.asString();
        detail::AppendQuoted(out_, text.data(), text.size(), escapeNonAscii_);
        break;
      }
      case arrayValue:
      case objectValue: WriteContainer(value); break;
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  void WriteContainer(const Value &value) {
    bool object = value.isObject();
    if (value.empty()) {
      out_ += object ? "{}" : "[]";
      return;
    }
    StartLine(object ? "{" : "[");
    indent_ += unit_;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out_ += ',';
      if (object) {
        std::string name;
        detail::AppendQuoted(name, it.name().data(), it.name().size(), escapeNonAscii_);
        StartLine(name);
        out_ += colon_;
      } else {
        // An element begins its line; a nested container begins no other.
        NewLine();
        atLineStart_ = true;
      }
      Write(*it);
      atLineStart_ = false;
    }
    indent_.resize(indent_.size() - unit_.size());
    StartLine(object ? "}" : "]");
  }

  /* Text that begins a line, unless the line was begun already (the document's first). */
  void StartLine(const std::string &text) {
    if (!atLineStart_) NewLine();
    out_ += text;
    atLineStart_ = false;
  }

  void NewLine() {
    if (unit_.empty()) return;
    out_ += '\n';
    out_ += indent_;
  }

  std::string out_;
  std::string unit_;
  std::string indent_;
  std::string colon_;
  bool escapeNonAscii_;
  bool atLineStart_ = true;
};

std::string Render(const Value &root, const std::string &indentation, bool escapeNonAscii) {
  TextWriter writer(indentation, escapeNonAscii);
  writer.Write(root);
  return writer.Take();
}

}  // namespace

StreamWriterBuilder::StreamWriterBuilder() {
  settings_["indentation"] = "\t";
  settings_["emitUTF8"] = false;
}

std::string writeString(const StreamWriterBuilder &builder, const Value &root) {
  return Render(root, builder.settings()["indentation"].asString(), !builder.settings()["emitUTF8"].asBool());
}

std::string FastWriter::write(const Value &root) { return Render(root, "", true) + "\n"; }

std::string valueToQuotedString(const char *value) {
  std::string out;
  if (value) detail::AppendQuoted(out, value, strlen(value), true);
  return out;
}

std::string Value::toStyledString() const { return Render(*this, "\t", true) + "\n"; }

}  // namespace Json
