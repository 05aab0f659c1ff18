/* The JSON value tree. */
#include <tavo/json.h>

#include <cmath>
#include <limits>
#include <utility>

#include "json_internal.h"

namespace Json {

namespace {

// Being noreturn, it can end a switch branch in a function that must return a value.
[[noreturn]] void Fail(const char *message) { throw LogicError(message); }

// Infinity passes this test, as modf gives it a zero fraction, so Fits compares the range first.
// NaN does not pass.
bool IsIntegral(double d) {
  double integral;
  return std::modf(d, &integral) == 0.0;
}

// The one shared null that const lookups return for something absent. It lives until the program
// ends, so the reference does not dangle.
const Value &NullValue() {
  static const Value null;
  return null;
}

}  // namespace

// Strings, objects and arrays get their own heap storage here even when empty, so the other
// methods can dereference the pointer that goes with type_ without a null check.
Value::Value(ValueType type) : type_(type) {
  switch (type) {
    case stringValue: string_ = new std::string(); break;
    case objectValue: object_ = new ObjectValues(); break;
    case arrayValue: array_ = new ArrayValues(); break;
    case booleanValue: bool_ = false; break;
    case realValue: real_ = 0.0; break;
    default: int_ = 0; break;
  }
}

// A null pointer gives an empty string, not a null value.
Value::Value(const char *value) : type_(stringValue) { string_ = new std::string(value ? value : ""); }
Value::Value(const std::string &value) : type_(stringValue) { string_ = new std::string(value); }
Value::Value(std::string &&value) : type_(stringValue) { string_ = new std::string(std::move(value)); }

// A deep copy: the containers copy their elements, which come back here for each nested value. For
// the plain types, copying uint_ carries over the bits of whichever member is in use.
Value::Value(const Value &other) : type_(other.type_) {
  switch (type_) {
    case stringValue: string_ = new std::string(*other.string_); break;
    case objectValue: object_ = new ObjectValues(*other.object_); break;
    case arrayValue: array_ = new ArrayValues(*other.array_); break;
    default: uint_ = other.uint_; break;
  }
}

Value::Value(Value &&other) noexcept : type_(other.type_) {
  uint_ = other.uint_;
  // The source becomes null so that its destructor does not free the storage this value has just
  // taken over.
  other.type_ = nullValue;
  other.int_ = 0;
}

Value::~Value() {
  switch (type_) {
    case stringValue: delete string_; break;
    case objectValue: delete object_; break;
    case arrayValue: delete array_; break;
    default: break;
  }
}

Value &Value::operator=(const Value &other) {
  // The copy is made before anything is released, so an exception leaves this value unchanged, and
  // assigning a value to itself or one of its own members to it works.
  Value copy(other);
  swap(copy);
  return *this;
}

Value &Value::operator=(Value &&other) noexcept {
  // The content is taken out of other before the old tree is destroyed, which matters when other
  // lies inside that tree.
  Value moved(std::move(other));
  swap(moved);
  return *this;
}

// Exchanges the type and the shared storage only, so it takes the same time for a tree of any
// size.
void Value::swap(Value &other) noexcept {
  std::swap(type_, other.type_);
  std::swap(uint_, other.uint_);
}

/* Whether the value is a whole number within T's range. */
template <typename T>
bool Value::Fits() const {
  using Limits = std::numeric_limits<T>;
  switch (type_) {
    // Negative numbers are settled by the lower bound alone; cast to UInt64 for the upper
    // comparison they would look huge.
    case intValue: return int_ >= Int64(Limits::min()) && (int_ < 0 || UInt64(int_) <= UInt64(Limits::max()));
    case uintValue: return uint_ <= UInt64(Limits::max());
    // The upper bound is exclusive, 2^31 for Int and 2^64 for UInt64, because a double holds these
    // powers exactly but rounds UINT64_MAX up. So 3.0 fits an Int, while 3.5 and NaN do not.
    case realValue:
      return real_ >= double(Limits::min()) && real_ < std::ldexp(1.0, Limits::digits) && IsIntegral(real_);
    default: return false;
  }
}

bool Value::isInt() const { return Fits<Int>(); }
bool Value::isUInt() const { return Fits<UInt>(); }
bool Value::isInt64() const { return Fits<Int64>(); }
bool Value::isUInt64() const { return Fits<UInt64>(); }
// True for whole numbers from -2^63 up to 2^64 - 1, the two ranges joined.
bool Value::isIntegral() const { return Fits<Int64>() || Fits<UInt64>(); }

std::string Value::asString() const {
  switch (type_) {
    // Null reads as empty text, not as "null"; arrays and objects throw.
    case nullValue: return "";
    case stringValue: return *string_;
    case booleanValue: return bool_ ? "true" : "false";
    case intValue: return std::to_string(int_);
    case uintValue: return std::to_string(uint_);
    case realValue: return detail::DoubleText(real_);
    default: Fail("Type is not convertible to string");
  }
}

/* An integer of type T: integers that fit, doubles in T's range (their fraction dropped),
 * null as 0 and booleans as 0 or 1. */
template <typename T>
T Value::AsInteger(const char *name) const {
  using Limits = std::numeric_limits<T>;
  switch (type_) {
    case intValue:
    case uintValue:
      if (!Fits<T>()) Fail((std::string("integer out of ") + name + " range").c_str());
      // Fits has checked the range of the stored number, so the cast keeps its value.
      return type_ == intValue ? T(int_) : T(uint_);
    case realValue: {
      // Up to the largest T itself where a double holds it exactly; below 2^64 or 2^63 for the
      // wide types, whose largest value a double rounds up to one beyond their range.
      bool inRange = real_ >= double(Limits::min()) &&
                     (Limits::digits < 53 ? real_ <= double(Limits::max()) : real_ < std::ldexp(1.0, Limits::digits));
      // The range is tested before the fraction is dropped: 2147483647.5 is refused as an Int and
      // -0.5 as a UInt, although the truncated numbers would fit.
      if (!inRange) Fail((std::string("double out of ") + name + " range").c_str());
      return T(real_);
    }
    case nullValue: return 0;
    case booleanValue: return bool_ ? 1 : 0;
    default: Fail((std::string("Value is not convertible to ") + name + ".").c_str());
  }
}

Int Value::asInt() const { return AsInteger<Int>("Int"); }
UInt Value::asUInt() const { return AsInteger<UInt>("UInt"); }
Int64 Value::asInt64() const { return AsInteger<Int64>("Int64"); }
UInt64 Value::asUInt64() const { return AsInteger<UInt64>("UInt64"); }

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992. Strings
// are not parsed but throw.
double Value::asDouble() const {
  switch (type_) {
    case intValue: return double(int_);
    case uintValue: return double(uint_);
    case realValue: return real_;
    case nullValue: return 0.0;
    case booleanValue: return bool_ ? 1.0 : 0.0;
    default: Fail("Value is not convertible to double.");
  }
}

// Strings throw whatever they contain, even "true".
bool Value::asBool() const {
  switch (type_) {
    case booleanValue: return bool_;
    case nullValue: return false;
    case intValue: return int_ != 0;
    case uintValue: return uint_ != 0;
    case realValue: {
      // As in JavaScript, zero and NaN are false.
      int kind = std::fpclassify(real_);
      return kind != FP_ZERO && kind != FP_NAN;
    }
    default: Fail("Value is not convertible to bool.");
  }
}

// Strings and other scalars count as 0, so this is not the length of a text.
ArrayIndex Value::size() const {
  if (type_ == arrayValue) return ArrayIndex(array_->size());
  if (type_ == objectValue) return ArrayIndex(object_->size());
  return 0;
}

// False for every scalar, including a string with no characters; only null and containers can be
// empty.
bool Value::empty() const {
  if (type_ == nullValue || type_ == arrayValue || type_ == objectValue) return size() == 0;
  return false;
}

// Removes the elements but keeps the type, so a cleared array is still an array. Null stays null.
void Value::clear() {
  if (type_ == arrayValue) array_->clear();
  else if (type_ == objectValue) object_->clear();
  else if (type_ != nullValue) Fail("in Json::Value::clear(): requires complex value");
}

void Value::resize(ArrayIndex newSize) {
  // Null turns into an array even when newSize is 0. The same conversion on first use is done by
  // the non-const index operators and append.
  if (type_ == nullValue) *this = Value(arrayValue);
  if (type_ != arrayValue) Fail("in Json::Value::resize(): requires arrayValue");
  array_->resize(newSize);
}

Value &Value::operator[](ArrayIndex index) {
  if (type_ == nullValue) *this = Value(arrayValue);
  if (type_ != arrayValue) Fail("in Json::Value::operator[](ArrayIndex): requires arrayValue");
  // Access through a non-const value grows the array, even if the caller only reads: index 5 on a
  // null value leaves six elements.
  if (index >= array_->size()) array_->resize(size_t(index) + 1);
  return (*array_)[index];
}

Value &Value::operator[](int index) {
  // Checked before the cast, which would turn -1 into 4294967295.
  if (index < 0) Fail("in Json::Value::operator[](int index): index cannot be negative");
  return (*this)[ArrayIndex(index)];
}

// Does not grow the array: an index past the end, or any index into null, gives the shared null
// value.
const Value &Value::operator[](ArrayIndex index) const {
  if (type_ != nullValue && type_ != arrayValue) Fail("in Json::Value::operator[](ArrayIndex)const: requires arrayValue");
  if (type_ == nullValue || index >= array_->size()) return NullValue();
  return (*array_)[index];
}

const Value &Value::operator[](int index) const {
  if (index < 0) Fail("in Json::Value::operator[](int index) const: index cannot be negative");
  return (*this)[ArrayIndex(index)];
}

// The common lookup behind the const operator[], get and isMember. Null counts as an object
// without members and other types throw with the caller's text. The result points into this value
// and is not a copy.
const Value *Value::Find(const std::string &key, const char *what) const {
  if (type_ == nullValue) return nullptr;
  if (type_ != objectValue) Fail(what);
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

// An unknown key is inserted with a null value, so merely looking it up here changes the object
// and makes isMember true afterwards.
Value &Value::Member(const std::string &key) {
  if (type_ == nullValue) *this = Value(objectValue);
  if (type_ != objectValue) Fail("in Json::Value::operator[](key): requires objectValue");
  return (*object_)[key];
}

Value &Value::operator[](const char *key) { return Member(key); }
Value &Value::operator[](const std::string &key) { return Member(key); }

const Value &Value::operator[](const char *key) const { return (*this)[std::string(key)]; }

const Value &Value::operator[](const std::string &key) const {
  const Value *found = Find(key, "in Json::Value::operator[](key)const: requires objectValue");
  return found ? *found : NullValue();
}

// The copy is complete before the array changes, so an array can be appended to itself.
Value &Value::append(const Value &value) { return append(Value(value)); }

Value &Value::append(Value &&value) {
  if (type_ == nullValue) *this = Value(arrayValue);
  if (type_ != arrayValue) Fail("in Json::Value::append: requires arrayValue");
  array_->push_back(std::move(value));
  return array_->back();
}

// The default stands in for a missing key only; a member that is present but null is returned as
// null. The result is a copy.
Value Value::get(const std::string &key, const Value &defaultValue) const {
  const Value *found = Find(key, "in Json::Value::get(): requires objectValue");
  return found ? *found : defaultValue;
}

bool Value::isMember(const char *key) const { return isMember(std::string(key)); }

bool Value::isMember(const std::string &key) const {
  return Find(key, "in Json::Value::isMember(): requires objectValue") != nullptr;
}

void Value::removeMember(const char *key) { removeMember(std::string(key)); }

// A key that is not there is ignored, and so is a null value.
void Value::removeMember(const std::string &key) {
  if (type_ == nullValue) return;
  if (type_ != objectValue) Fail("in Json::Value::removeMember(): requires objectValue");
  object_->erase(key);
}

// The names are copies, so members can be removed while looping over the result.
Value::Members Value::getMemberNames() const {
  Members names;
  if (type_ == nullValue) return names;
  if (type_ != objectValue) Fail("in Json::Value::getMemberNames(): requires objectValue");
  names.reserve(object_->size());
  for (const auto &member : *object_) names.push_back(member.first);
  return names;
}

bool Value::operator==(const Value &other) const {
  // Numbers of different types are unequal whatever their value: a signed 1, an unsigned 1 and 1.0
  // all differ. Containers compare element by element under the same rule.
  if (type_ != other.type_) return false;
  switch (type_) {
    case nullValue: return true;
    case intValue: return int_ == other.int_;
    case uintValue: return uint_ == other.uint_;
    case realValue: return real_ == other.real_;
    case booleanValue: return bool_ == other.bool_;
    case stringValue: return *string_ == *other.string_;
    case arrayValue: return *array_ == *other.array_;
    case objectValue: return *object_ == *other.object_;
  }
  return false;
}

// Objects and arrays share one iterator type; an array's holds the container and an index. For
// every other type begin and end both give a default-built iterator.
Value::const_iterator Value::begin() const {
  if (type_ == objectValue) return const_iterator(object_->cbegin());
  if (type_ == arrayValue) return const_iterator(array_, 0);
  return const_iterator();
}

Value::const_iterator Value::end() const {
  if (type_ == objectValue) return const_iterator(object_->cend());
  if (type_ == arrayValue) return const_iterator(array_, ArrayIndex(array_->size()));
  return const_iterator();
}

Value::iterator Value::begin() {
  if (type_ == objectValue) return iterator(object_->begin());
  if (type_ == arrayValue) return iterator(array_, 0);
  return iterator();
}

Value::iterator Value::end() {
  if (type_ == objectValue) return iterator(object_->end());
  if (type_ == arrayValue) return iterator(array_, ArrayIndex(array_->size()));
  return iterator();
}

}  // namespace Json
