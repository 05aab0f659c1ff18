/* The JSON library: the exact texts stored key-store files and the command's --json output are
 * made of, what the reader accepts and refuses, and whole-file load and save. */
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tavo/json.h>

#include "sandbox.h"

namespace {

// Builds one document holding each kind of value and awkward text, which the writer, round-trip
// and file tests share, so a change to it changes the expected texts in those tests. The writer
// tests pin exact bytes, and the round-trip test parses them again and compares the rewritten
// text. Tables of inputs then set out what the two readers accept, with the failure message the
// newer one must give. The last tests cover type conversions, misuse that throws, and a load that
// must not disturb the value it fails to replace.
Json::Value Sample() {
  Json::Value doc(Json::objectValue);
  doc["name"] = "caf\xc3\xa9 \"q\" \\ \t\n\x01\x7f";
  doc["emoji"] = "\xf0\x9f\x98\x80";
  doc["bad"] = "\xff\xc3(";
  doc["int"] = -5;
  // Above 2147483647, so it does not fit a signed 32-bit integer.
  doc["uint"] = 4000000000u;
  doc["i64"] = Json::Int64(-9000000000LL);
  doc["real"] = 2.5;
  // A whole real keeps its ".0" when written, so it is not taken for an integer on reading.
  doc["whole"] = 3.0;
  doc["yes"] = true;
  doc["none"] = Json::Value();
  doc["empty"] = Json::Value(Json::objectValue);
  doc["list"] = Json::Value(Json::arrayValue);
  doc["list"].append(1);
  doc["list"].append(Json::Value(Json::arrayValue));
  doc["list"].append(Json::Value(Json::objectValue));
  // Indexing one past the end adds a null element, which becomes an object on its first member.
  // The next line does the same at index 4, where append makes it an array.
  doc["list"][3]["k"] = "v";
  doc["list"][4].append("x");
  doc["nested"]["b"]["c"] = 1;
  // Added last but written first, because "Z" (0x5A) sorts before the lower-case letters.
  doc["Z"] = 0;
  return doc;
}

TEST(Json, WritesTheStoredTextForms) {
  Json::Value doc = Sample();
  // Members sorted by byte order, nested containers on their own line, every array element on
  // its own line, characters beyond ASCII and malformed UTF-8 as \u escapes.
  EXPECT_EQ(doc.toStyledString(),
            "{\n"
            "\t\"Z\" : 0,\n"
            "\t\"bad\" : \"\\ufffd\\u00e8\",\n"
            "\t\"emoji\" : \"\\ud83d\\ude00\",\n"
            "\t\"empty\" : {},\n"
            "\t\"i64\" : -9000000000,\n"
            "\t\"int\" : -5,\n"
            "\t\"list\" : \n"
            "\t[\n"
            "\t\t1,\n"
            "\t\t[],\n"
            "\t\t{},\n"
            "\t\t{\n"
            "\t\t\t\"k\" : \"v\"\n"
            "\t\t},\n"
            "\t\t[\n"
            "\t\t\t\"x\"\n"
            "\t\t]\n"
            "\t],\n"
            "\t\"name\" : \"caf\\u00e9 \\\"q\\\" \\\\ \\t\\n\\u0001\x7f\",\n"
            "\t\"nested\" : \n"
            "\t{\n"
            "\t\t\"b\" : \n"
            "\t\t{\n"
            "\t\t\t\"c\" : 1\n"
            "\t\t}\n"
            "\t},\n"
            "\t\"none\" : null,\n"
            "\t\"real\" : 2.5,\n"
            "\t\"uint\" : 4000000000,\n"
            "\t\"whole\" : 3.0,\n"
            "\t\"yes\" : true\n"
            "}\n");
  // The compact form has no blanks between tokens but still ends in a newline.
  EXPECT_EQ(Json::FastWriter().write(doc),
            "{\"Z\":0,\"bad\":\"\\ufffd\\u00e8\",\"emoji\":\"\\ud83d\\ude00\",\"empty\":{},\"i64\":-9000000000,"
            "\"int\":-5,\"list\":[1,[],{},{\"k\":\"v\"},[\"x\"]],\"name\":\"caf\\u00e9 \\\"q\\\" \\\\ \\t\\n\\u0001\x7f\","
            "\"nested\":{\"b\":{\"c\":1}},\"none\":null,\"real\":2.5,\"uint\":4000000000,\"whole\":3.0,\"yes\":true}\n");

  // The command's form: two spaces, no final newline.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  EXPECT_EQ(Json::writeString(builder, doc["nested"]), "{\n  \"b\" : \n  {\n    \"c\" : 1\n  }\n}");
  EXPECT_EQ(Json::writeString(builder, doc["list"][4]), "[\n  \"x\"\n]");

  EXPECT_EQ(Json::valueToQuotedString("a\x1f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xc0\x80\x80"),
            "\"a\\u001f\\u00e9\\u20ac\\ud83d\\ude00\\ufffd\\ufffd\\ufffd\"");
  // Reals are written with up to 17 significant digits, enough to restore the same double, hence
  // the long form of 0.1. JSON has no infinity or NaN, so infinity becomes a number beyond a
  // double's range and NaN becomes null.
  struct {
    double value;
    const char *text;
  } numbers[] = {{0.1, "0.10000000000000001"}, {1e21, "1e+21"}, {-0.0, "-0.0"}, {1.0 / 0.0, "1e+9999"},
                 {-1.0 / 0.0, "-1e+9999"}, {0.0 / 0.0, "null"}};
  for (const auto &n : numbers) EXPECT_EQ(Json::FastWriter().write(Json::Value(n.value)), std::string(n.text) + "\n");
}

TEST(Json, ReadsWhatItWritesBack) {
  Json::Value doc = Sample();
  for (const std::string &text : {doc.toStyledString(), Json::FastWriter().write(doc)}) {
    Json::Value back;
    std::string errs;
    // newCharReader hands over ownership, so the pointer is held in a unique_ptr.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &back, &errs)) << errs;
    // Malformed UTF-8 comes back as U+FFFD, an unsigned number that fits as a signed one; the
    // text stays the same.
    EXPECT_EQ(back["bad"].asString(), "\xef\xbf\xbd\xc3\xa8");
    // Texts are compared instead of values because "bad" and "uint" come back changed in content
    // or type, and values of different types are unequal.
    EXPECT_EQ(Json::FastWriter().write(back), Json::FastWriter().write(doc));
    EXPECT_EQ(back["name"], doc["name"]);
  }
}

TEST(Json, ReaderAcceptsAndRefusesAsTheStoredFilesNeed) {
  // A null form skips the comparison of what was read. Among the cases, 18446744073709551615 is
  // the largest unsigned 64-bit number and one more turns into a real; 1000 nested arrays are read
  // and 1001 are refused, so deep input ends in an error before it can exhaust the stack.
  struct Case {
    std::string text;
    bool ok;              // read by the default reader
    bool okStrict;        // read with failIfExtra
    const char *form;     // compact form of what was read
    const char *failure;  // the failure named when it was refused
  } cases[] = {
      {"{\"b\":1,\"a\":[true,null]}", true, true, "{\"a\":[true,null],\"b\":1}", nullptr},
      {"{\"a\":1,\"a\":{\"x\":2}}", true, true, "{\"a\":{\"x\":2}}", nullptr},  // a repeated name: the last
      {"\xef\xbb\xbf// note\n[1, /* two */ 2,]", true, true, "[1,2]", nullptr},
      {"[9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616]", true, true,
       "[9223372036854775807,-9223372036854775808,18446744073709551615,1.8446744073709552e+19]", nullptr},
      {"[\"\\ud83d\\ude00\\u00e9\\/\\u0000\"]", true, true, "[\"\\ud83d\\ude00\\u00e9/\\u0000\"]", nullptr},
      {"{\"a\":1} trailing", true, false, "{\"a\":1}", "Extra non-whitespace after JSON value."},
      {"{\"a\":1}\n", true, true, "{\"a\":1}", nullptr},
      {"", false, false, nullptr, "Syntax error: value, object or array expected."},
      {"{\"a\" 1}", false, false, nullptr, "Missing ':' after object member name"},
      {"{\"a\":1 \"b\":2}", false, false, nullptr, "Missing ',' or '}' in object declaration"},
      {"{\"a\":1 /* note */ \"b\":2}", false, false, nullptr, "Missing ',' or '}' in object declaration"},
      {"[1 2]", false, false, nullptr, "Missing ',' or ']' in array declaration"},
      {"[1,,2]", false, false, nullptr, "Syntax error: value, object or array expected."},
      {"{'a':1}", false, false, nullptr, "Missing '}' or object member name"},
      {"\"\\x\"", false, false, nullptr, "Bad escape sequence in string"},
      {"\"\\ud83d\"", false, false, nullptr, "additional six characters expected to parse unicode surrogate pair."},
      {"\"\\u12\"", false, false, nullptr, "Bad unicode escape sequence in string: four digits expected."},
      {"\"open", false, false, nullptr, "Syntax error: value, object or array expected."},
      {"1e999", false, false, nullptr, "'1e999' is not a number."},
      {"1e", false, false, nullptr, "'1e' is not a number."},
      {"[NaN]", false, false, nullptr, "Syntax error: value, object or array expected."},
      {std::string(1000, '[') + std::string(1000, ']'), true, true, nullptr, nullptr},
      {std::string(1001, '[') + std::string(1001, ']'), false, false, nullptr, "Exceeded stackLimit in readValue()."},
      {std::string(100000, '['), false, false, nullptr, "Exceeded stackLimit in readValue()."},
  };
  for (const Case &c : cases) {
    // Cut to 60 characters so that the case of 100000 brackets does not flood the output.
    SCOPED_TRACE(c.text.substr(0, 60));
    for (bool strict : {false, true}) {
      Json::CharReaderBuilder builder;
      builder["failIfExtra"] = strict;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      Json::Value value;
      std::string errs;
      bool ok = reader->parse(c.text.data(), c.text.data() + c.text.size(), &value, &errs);
      ASSERT_EQ(ok, strict ? c.okStrict : c.ok) << errs;
      if (ok && c.form) EXPECT_EQ(Json::FastWriter().write(value), std::string(c.form) + "\n");
      // Matching the line break and indent before the message and the newline after it requires
      // the whole message line, not just a part of it.
      if (!ok) EXPECT_NE(errs.find(std::string("\n  ") + c.failure + "\n"), std::string::npos) << errs;
    }
  }
}

TEST(Json, ClassicReaderKeepsItsOwnRules) {
  // 2147483647 is the last value typed as signed, and 2147483648 becomes unsigned; -2147483649
  // stays signed though it is below the 32-bit range. A trailing comma and a byte order mark,
  // which the newer reader takes by default, are refused here. The type is not checked for refused
  // texts.
  struct {
    const char *text;
    bool ok;
    Json::ValueType type;
  } cases[] = {
      {"2147483647", true, Json::intValue}, {"2147483648", true, Json::uintValue}, {"-2147483649", true, Json::intValue},
      {"[1,]", false, Json::nullValue},     {"+1", false, Json::nullValue},        {"\xef\xbb\xbf" "1", false, Json::nullValue},
  };
  for (const auto &c : cases) {
    Json::Value value;
    EXPECT_EQ(Json::Reader().parse(c.text, value), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(value.type(), c.type) << c.text;
  }
}

TEST(Json, ValueTypesAndMisuse) {
  Json::Value doc;
  EXPECT_TRUE(doc.isNull());
  EXPECT_EQ(doc["missing"].asString(), "");  // a null value reads as empty
  EXPECT_TRUE(doc.isObject());               // ... but the non-const look-up made it an object
  // Through a const reference a missing member reads as null without being added, as the isMember
  // check confirms.
  const Json::Value &view = doc;
  EXPECT_TRUE(view["none"].isNull());
  EXPECT_FALSE(doc.isMember("none"));

  // The test is on the value, not on how it is stored: 1.0 counts as an int, while 4000000000 fits
  // only the unsigned 32-bit range.
  EXPECT_TRUE(Json::Value(1.0).isInt());
  EXPECT_FALSE(Json::Value(1.5).isInt());
  EXPECT_FALSE(Json::Value(4000000000u).isInt());
  EXPECT_TRUE(Json::Value(4000000000u).isUInt());
  EXPECT_NE(Json::Value(1), Json::Value(1u));  // equal values of different types differ
  // A conversion that cannot hold the value throws instead of cutting it down; 1e30 below is
  // likewise far beyond the 64-bit limit of about 9.2e18.
  EXPECT_THROW(Json::Value(4000000000u).asInt(), Json::LogicError);
  EXPECT_THROW(Json::Value("text")["member"], Json::LogicError);
  EXPECT_THROW(Json::Value(Json::arrayValue).asString(), Json::LogicError);
  EXPECT_THROW(Json::Value(1e30).asInt64(), Json::LogicError);

  Json::Value obj;
  obj["b"] = 2;
  obj["a"] = 1;
  obj.removeMember("b");
  EXPECT_EQ(obj.getMemberNames(), Json::Value::Members{"a"});
  std::string walked;
  for (auto it = obj.begin(); it != obj.end(); ++it) walked += it.name() + "=" + it->asString();
  EXPECT_EQ(walked, "a=1");
}

class JsonFile : public tavotest::Sandbox {};

TEST_F(JsonFile, LoadAndSave) {
  std::string path = Path("/store.cfg");
  Json::Value doc = Sample();
  ASSERT_TRUE(doc.toFile(path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tavotest::ReadText(path), doc.toStyledString());
  Json::Value back;
  ASSERT_TRUE(back.fromFile(path));
  EXPECT_EQ(back["nested"], doc["nested"]);

  // A file must hold one document and nothing else; a failed load leaves the value as it was.
  tavotest::WriteText(path, "{\"a\":1} {\"b\":2}");
  // The first object alone would parse; it is the second that makes the load fail. errno is
  // checked straight away, before another call can change it.
  EXPECT_FALSE(back.fromFile(path));
  EXPECT_EQ(errno, EBADMSG);
  // "nested" is still there from the earlier load, so the {"a":1} already parsed did not leak into
  // the value.
  EXPECT_EQ(back["nested"], doc["nested"]);
  EXPECT_FALSE(back.fromFile(Path("/missing.cfg")));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
