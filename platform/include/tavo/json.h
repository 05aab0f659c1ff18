#pragma once
/* JSON documents: a value tree, its reader and writers, whole-file load and save.
 * Objects keep their members ordered by name (byte order); the text forms are fixed, because
 * stored key-store files and the command's --json output are compared as text. */
#include <tavo/export.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Json {

using Int = int;
using UInt = unsigned int;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using LargestInt = Int64;
using LargestUInt = UInt64;
using ArrayIndex = unsigned int;
using String = std::string;

enum ValueType { nullValue = 0, intValue, uintValue, realValue, stringValue, booleanValue, arrayValue, objectValue };

/* Thrown when a value is used as a type it cannot be (asInt of an object, a member of a string...). */
class TAVO_EXPORT LogicError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class Value;
template <bool Const>
class ValueIteratorOf;
using ValueIterator = ValueIteratorOf<false>;
using ValueConstIterator = ValueIteratorOf<true>;

class TAVO_EXPORT Value {
 public:
  using Members = std::vector<std::string>;
  using ObjectValues = std::map<std::string, Value>;
  using ArrayValues = std::vector<Value>;
  using iterator = ValueIterator;
  using const_iterator = ValueConstIterator;

  static constexpr Int minInt = INT32_MIN;
  static constexpr Int maxInt = INT32_MAX;
  static constexpr UInt maxUInt = UINT32_MAX;
  static constexpr Int64 minInt64 = INT64_MIN;
  static constexpr Int64 maxInt64 = INT64_MAX;
  static constexpr UInt64 maxUInt64 = UINT64_MAX;

  Value(ValueType type = nullValue);
  Value(Int value) : type_(intValue) { int_ = value; }
  Value(UInt value) : type_(uintValue) { uint_ = value; }
  Value(Int64 value) : type_(intValue) { int_ = value; }
  Value(UInt64 value) : type_(uintValue) { uint_ = value; }
  Value(double value) : type_(realValue) { real_ = value; }
  Value(bool value) : type_(booleanValue) { bool_ = value; }
  Value(const char *value);
  Value(const std::string &value);
  Value(std::string &&value);
  Value(const Value &other);
  Value(Value &&other) noexcept;
  ~Value();
  Value &operator=(const Value &other);
  Value &operator=(Value &&other) noexcept;
  void swap(Value &other) noexcept;

  ValueType type() const { return type_; }
  bool isNull() const { return type_ == nullValue; }
  bool isBool() const { return type_ == booleanValue; }
  bool isInt() const;
  bool isUInt() const;
  bool isInt64() const;
  bool isUInt64() const;
  bool isIntegral() const;
  bool isDouble() const { return type_ == intValue || type_ == uintValue || type_ == realValue; }
  bool isNumeric() const { return isDouble(); }
  bool isString() const { return type_ == stringValue; }
  bool isArray() const { return type_ == arrayValue; }
  bool isObject() const { return type_ == objectValue; }
  explicit operator bool() const { return !isNull(); }

  std::string asString() const;
  Int asInt() const;
  UInt asUInt() const;
  Int64 asInt64() const;
  UInt64 asUInt64() const;
  double asDouble() const;
  bool asBool() const;

  /* Elements of an array, members of an object, 0 for the rest. */
  ArrayIndex size() const;
  bool empty() const;
  void clear();
  void resize(ArrayIndex newSize);

  /* The non-const forms turn a null value into an array or object and add what is missing;
   * the const forms answer a null value for what is missing. */
  Value &operator[](ArrayIndex index);
  Value &operator[](int index);
  const Value &operator[](ArrayIndex index) const;
  const Value &operator[](int index) const;
  Value &operator[](const char *key);
  Value &operator[](const std::string &key);
  const Value &operator[](const char *key) const;
  const Value &operator[](const std::string &key) const;
  Value &append(const Value &value);
  Value &append(Value &&value);
  Value get(const std::string &key, const Value &defaultValue) const;
  bool isMember(const char *key) const;
  bool isMember(const std::string &key) const;
  void removeMember(const char *key);
  void removeMember(const std::string &key);
  Members getMemberNames() const;

  bool operator==(const Value &other) const;
  bool operator!=(const Value &other) const { return !(*this == other); }

  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  /* The tab-indented form with a final newline. */
  std::string toStyledString() const;
  /* Whole-file load: the file must hold one JSON document and nothing else. false with errno
   * set (EBADMSG for text that does not parse); the value is then unchanged. */
  bool fromFile(const std::string &path);
  /* Whole-file save of toStyledString(): temporary file in the same folder, fsync, rename; a new
   * file gets the given mode. false with errno set. */
  bool toFile(const std::string &path, unsigned int mode = 0600) const;

 private:
  template <bool Const>
  friend class ValueIteratorOf;
  template <typename T>
  bool Fits() const;
  template <typename T>
  T AsInteger(const char *name) const;
  const Value *Find(const std::string &key, const char *what) const;
  Value &Member(const std::string &key);

  ValueType type_;
  union {
    Int64 int_;
    UInt64 uint_;
    double real_;
    bool bool_;
    std::string *string_;
    ObjectValues *object_;
    ArrayValues *array_;
  };
};

/* Walks an array's elements or an object's members; a null value has none. */
template <bool Const>
class ValueIteratorOf {
 public:
  using ValueRef = std::conditional_t<Const, const Value &, Value &>;
  using ObjectIt = std::conditional_t<Const, Value::ObjectValues::const_iterator, Value::ObjectValues::iterator>;
  using ArrayPtr = std::conditional_t<Const, const Value::ArrayValues *, Value::ArrayValues *>;

  ValueIteratorOf() = default;
  ValueIteratorOf(ObjectIt it) : object_(it), isObject_(true) {}
  ValueIteratorOf(ArrayPtr array, ArrayIndex index) : array_(array), index_(index) {}

  ValueRef operator*() const { return isObject_ ? object_->second : (*array_)[index_]; }
  auto operator->() const { return &**this; }
  ValueIteratorOf &operator++() {
    if (isObject_) ++object_; else ++index_;
    return *this;
  }
  ValueIteratorOf operator++(int) {
    ValueIteratorOf before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ValueIteratorOf &other) const {
    return isObject_ ? object_ == other.object_ : array_ == other.array_ && index_ == other.index_;
  }
  bool operator!=(const ValueIteratorOf &other) const { return !(*this == other); }

  /* The member name as a string value, or the element index as an unsigned value. */
  Value key() const { return isObject_ ? Value(object_->first) : Value(index_); }
  /* The member name; empty for an array element. */
  std::string name() const { return isObject_ ? object_->first : std::string(); }
  /* The element index; -1 for an object member. */
  ArrayIndex index() const { return isObject_ ? ArrayIndex(-1) : index_; }

 private:
  ObjectIt object_{};
  ArrayPtr array_ = nullptr;
  ArrayIndex index_ = 0;
  bool isObject_ = false;
};

/* ---- reading ---- */

/* Parses one document. Settings (operator[]): "failIfExtra" (false: text after the document is
 * ignored). Comments (skipped, not kept), a trailing comma and a leading byte-order mark are
 * accepted; nesting deeper than 1000 levels is refused like any other fault. */
class TAVO_EXPORT CharReader {
 public:
  struct Options {
    bool failIfExtra = false;
    bool allowTrailingCommas = true;
    bool skipBom = true;
    bool allowPlusSign = true;
    bool smallIntsOnly = false; /* unsigned above INT32_MAX rather than int, as the classic reader */
  };
  explicit CharReader(const Options &options) : options_(options) {}
  /* errs, when given, names the failure with its line and column. */
  bool parse(const char *begin, const char *end, Value *root, std::string *errs) const;

 private:
  Options options_;
};

class TAVO_EXPORT CharReaderBuilder {
 public:
  CharReaderBuilder();
  Value &operator[](const std::string &key) { return settings_[key]; }
  CharReader *newCharReader() const;

 private:
  Value settings_;
};

TAVO_EXPORT bool parseFromStream(const CharReaderBuilder &builder, std::istream &in, Value *root, std::string *errs);
/* The rest of the stream as one document; std::runtime_error naming the failure when it is none. */
TAVO_EXPORT std::istream &operator>>(std::istream &in, Value &root);

/* The classic reader: no trailing commas, no byte-order mark, numbers as it always read them. */
class TAVO_EXPORT Reader {
 public:
  bool parse(const std::string &document, Value &root, bool collectComments = true);
  bool parse(const char *begin, const char *end, Value &root, bool collectComments = true);
  std::string getFormattedErrorMessages() const { return errors_; }

 private:
  std::string errors_;
};

/* ---- writing ---- */

/* Settings (operator[]): "indentation" (default a tab; empty gives the compact form) and
 * "emitUTF8" (false: every character beyond ASCII is written as \u escapes). */
class TAVO_EXPORT StreamWriterBuilder {
 public:
  StreamWriterBuilder();
  Value &operator[](const std::string &key) { return settings_[key]; }
  const Value &settings() const { return settings_; }

 private:
  Value settings_;
};

TAVO_EXPORT std::string writeString(const StreamWriterBuilder &builder, const Value &root);

/* The compact form followed by a newline. */
class TAVO_EXPORT FastWriter {
 public:
  std::string write(const Value &root);
};

TAVO_EXPORT std::string valueToQuotedString(const char *value);

}  // namespace Json
