/* Base64, UTF-8, error names, strings, lists, hashes, multi-results and the two logs. */
#include "core_fixture.h"

#include <tavo/base64.h>
#include <tavo/errors.h>
#include <tavo/log.h>
#include <tavo/mresult.h>
#include <tavo/str.h>
#include <tavo/support.h>
#include <tavo/kvfile.h>
#include <tavo/szhash.h>
#include <tavo/szlist.h>
#include <tavo/utf8.h>

#include <tavo/json.h>
#include <string.h>
#include <syslog.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

// Runs the text helpers, the error state, the two logs and the small containers on fixed inputs
// and compares exact results. Codec and error cases are plain tests; the others take TempRoot,
// which supplies Path, Read, Write and logFile, so settings and logs stay under the test's own
// root. Steps within a test build on each other: log lines add up, and indexes depend on earlier
// inserts and removals.
class TextAndLog : public coretest::TempRoot {};

TEST(Codecs, Base64Table) {
  // plain is a std::string with a length so that the last row can hold a NUL: 00 FF FE splits into
  // the six-bit values 0, 15, 63 and 62, which are A, P, / and +.
  struct Case {
    std::string plain;
    const char *encoded;
  } round[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case &c : round) {
    char enc[32];
    EXPECT_EQ(VESKCBase64SzEncodeFull(reinterpret_cast<const unsigned char *>(c.plain.data()), c.plain.size(), enc,
                                      sizeof(enc)),
              static_cast<int>(strlen(c.encoded)));
    EXPECT_STREQ(enc, c.encoded);
    unsigned char dec[32];
    ASSERT_EQ(VESKCBase64Decode(c.encoded, dec, sizeof(dec)), static_cast<int>(c.plain.size())) << c.encoded;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), c.plain.size()), c.plain);
  }
  // Newlines are skipped and padding may be left out whole, so "Zg" gives 1 byte. Padding that is
  // there must be exact and last, so "Zg=" and "Zg===" fail. A lone "Z" carries six bits, too few
  // for a byte.
  struct Dec {
    const char *in;
    int result; /* length, or -1 */
  } decodes[] = {{"Zm9v\nYg==\n", 4}, {"Zm9vYg", 4}, {"Zg", 1}, {"Z", -1}, {"Zg=", -1}, {"Zg===", -1},
                 {"Zm9v=Yg==", -1}, {"Zm9v*", -1}, {"====", -1}, {"Zm9vYg==Zg==", -1}};
  for (const Dec &d : decodes) {
    unsigned char out[16];
    EXPECT_EQ(VESKCBase64Decode(d.in, out, sizeof(out)), d.result) << d.in;
    if (d.result < 0) {
      EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT) << d.in;
    }
  }
  char small[4];
  EXPECT_EQ(VESKCBase64SzEncodeFull(reinterpret_cast<const unsigned char *>("foo"), 3, small, sizeof(small)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  unsigned char two[2];
  EXPECT_EQ(VESKCBase64Decode("Zm9v", two, sizeof(two)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
}

// One broken sequence makes the whole count -1, even after good characters. The bad rows are an
// overlong form, a surrogate, a code point past U+10FFFF, a character cut short and a lone
// continuation byte.
TEST(Codecs, Utf8Table) {
  struct Case {
    const char *s;
    int chars;
  } counts[] = {{"", 0},          {"abc", 3},          {"\xc3\xa9t\xc3\xa9", 3}, {"\xe6\x97\xa5\xe6\x9c\xac", 2},
                {"\xf0\x9f\x98\x80", 1}, {"\xc0\xaf", -1}, {"\xed\xa0\x80", -1},     {"\xf4\x90\x80\x80", -1},
                {"\xe6\x97", -1},  {"\x80", -1},        {"a\xffz", -1}};
  for (const Case &c : counts) EXPECT_EQ(VESKCUnicodeUTF8StrCountChar(c.s), c.chars) << c.s;

  EXPECT_EQ(VESKCUnicodeUTF8StrCaseCmp("Share", "sHARE"), 0);
  EXPECT_EQ(VESKCUnicodeUTF8StrCaseCmp("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"), 0);      /* Été */
  EXPECT_EQ(VESKCUnicodeUTF8StrCaseCmp("\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"), 0);          /* ΣΑ */
  EXPECT_EQ(VESKCUnicodeUTF8StrCaseCmp("\xd0\x94\xd0\x90", "\xd0\xb4\xd0\xb0"), 0);          /* ДА */
  EXPECT_LT(VESKCUnicodeUTF8StrCaseCmp("abc", "abd"), 0);
  EXPECT_GT(VESKCUnicodeUTF8StrCaseCmp("abcd", "ABC"), 0);
  EXPECT_NE(VESKCUnicodeUTF8StrCaseCmp("a\xff", "a\xfe"), 0);

  // The second argument counts characters, the result bytes: é takes 2 and t takes 1, so 2
  // characters give 3. A count past the end gives the full length.
  EXPECT_EQ(VESKCUnicodeUTF8PrefixBytes("\xc3\xa9t\xc3\xa9", 2), 3u) << "never splits a character";
  EXPECT_EQ(VESKCUnicodeUTF8PrefixBytes("\xf0\x9f\x98\x80x", 1), 4u);
  EXPECT_EQ(VESKCUnicodeUTF8PrefixBytes("ab", 10), 2u);
  EXPECT_EQ(VESKCUnicodeUTF8PrefixBytes("ab", 0), 0u);
}

/* Every code errors.h defines has its own name in the table. */
TEST(Errors, NameTableCoversHeaderAndLastErrorIsPerThread) {
  std::string header = __FILE__;
  header = header.substr(0, header.rfind("/tests/")) + "/platform/include/tavo/errors.h";
  std::ifstream in(header);
  ASSERT_TRUE(in.good()) << header;
  // A code needs this shape to be checked at all: a name of capitals and underscores, one space,
  // then a hex value.
  std::regex def(R"(^#define (ERR_[A-Z_]+) (0x[0-9A-F]+))");
  int seen = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, def)) continue;
    ++seen;
    EXPECT_EQ(VESKCErrName(static_cast<int>(std::stoul(m[2], nullptr, 16))), m[1].str());
  }
  // Without a floor on the count, a pattern that matched nothing would let the loop above pass.
  EXPECT_GT(seen, 40);
  EXPECT_STREQ(VESKCErrName(0x7700), "ERR_UNKNOWN");

  VESKCErrSetEx(ERR_SHARE_NOT_FOUND, "mine.cpp", 12);
  std::thread([] {
    EXPECT_EQ(VESKCErrGet(), ERR_NONE);
    VESKCErrSet(ERR_SYSTEM);
  }).join();
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);
  {
    // Leaving the block puts back the code together with its file and line, so a failure during
    // cleanup cannot hide the first error.
    tavo::ErrorStateSaver keep;
    VESKCErrSet(ERR_OPEN_FAILED);
  }
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);
  EXPECT_STREQ(VESKCErrorGetFile(), "mine.cpp");
  EXPECT_EQ(VESKCErrorGetLine(), 12);
}

TEST_F(TextAndLog, SyslogCopyAndEvents) {
  errno = ENOENT;
  VESKCSyslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", "x.cpp", 7, "NULL != p", 0);
  // %m is filled from errno as it stands at the call, so errno is set right before it. The first
  // format ends in a newline and this one does not, yet each gives one line.
  errno = EACCES;
  VESKCSyslog(LOG_INFO, "%s:%d failed %m", "y.cpp", 8);
  EXPECT_EQ(Read(logFile), "x.cpp:7 Invaild Argument (NULL != p)=[0]\ny.cpp:8 failed Permission denied\n");
  EXPECT_EQ(errno, EACCES) << "logging leaves errno alone";

  // A null argument is stored as an empty string, so args still has 4 entries. The newline inside
  // the name must come out escaped, since the file is split and parsed line by line below.
  ASSERT_EQ(TAVOLogSet1(2, 1, 0x11800D01, "Normal", "a \"quoted\"\nname", "", nullptr), 0);
  ASSERT_EQ(TAVOLogSet1(2, 3, 0x11800D23, "s", "", "", ""), 0);
  std::istringstream lines(Read(Path("/var/log/tavo/events.log")));
  std::vector<Json::Value> events;
  for (std::string line; std::getline(lines, line);) {
    Json::Value v;
    std::istringstream one(line);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), one, &v, nullptr)) << line;
    events.push_back(v);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"].asString(), "0x11800D01");
  EXPECT_EQ(events[0]["category"].asInt(), 2);
  EXPECT_EQ(events[0]["level"].asInt(), 1);
  ASSERT_EQ(events[0]["args"].size(), 4u);
  EXPECT_EQ(events[0]["args"][1].asString(), "a \"quoted\"\nname");
  EXPECT_EQ(events[0]["args"][3].asString(), "");
  EXPECT_TRUE(events[0]["time"].isString());
  EXPECT_EQ(events[1]["event"].asString(), "0x11800D23");
}

TEST_F(TextAndLog, EventLineKeepsItsLayoutAndEscapes) {
  ASSERT_EQ(TAVOLogSet1(2, -1, 0x11800D01, "x/y\x01\x1f\x7f\xc3\xa9", "a \"q\"\\\n\r\t\b\f", "", nullptr), 0);
  const std::string line = Read(Path("/var/log/tavo/events.log"));
  // The time differs from run to run, so the exact comparison starts at "category"; the + 2 steps
  // over the quote and comma that end the time.
  ASSERT_EQ(line.compare(0, 9, "{\"time\":\""), 0) << line;
  EXPECT_EQ(line.substr(line.find("\",\"category\"") + 2),
            "\"category\":2,\"level\":-1,\"event\":\"0x11800D01\",\"args\":[\"x/y\\u0001\\u001f\x7f\xc3\xa9\","
            "\"a \\\"q\\\"\\\\\\n\\r\\t\\b\\f\",\"\",\"\"]}\n");
}

TEST_F(TextAndLog, FeaturesListsHashesResultsStrings) {
  Write(Path("/etc.defaults/tavoinfo.conf"), "supportNFS=\"yes\"\nusbstation=\"yes\"\nsdcopy=\"yes\"\n");
  Write(Path("/etc/tavoinfo.conf"), "sdcopy=\"no\"\n");
  EXPECT_EQ(VESKCSupportGet("supportNFS"), 1);
  EXPECT_EQ(VESKCSupportGet("sdcopy"), 0) << "/etc wins";
  EXPECT_EQ(VESKCSupportGet("usbcopy"), 0);
  EXPECT_EQ(VESKCIsUSBStation(), 1);
  // The list reads the same way, each feature on its own: /etc wins, then the defaults; a key
  // given twice keeps its first line.
  Write(Path("/etc/tavoinfo.conf"), "sdcopy=\"no\"\nusbcopy=\"yes\"\nusbcopy=\"no\"\n");
  const char *const features[] = {"supportNFS", "sdcopy", "usbcopy", "nothing", nullptr};
  // The 9s show that each slot is written: the unknown feature and the closing null both end as 0.
  int on[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(VESKCSupportGetList(features, on, 5), 0);
  EXPECT_EQ(std::vector<int>(on, on + 5), (std::vector<int>{1, 0, 1, 0, 0}));

  PVESKSZLIST list = VESKCSzListAlloc(1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(VESKCSzListPush(&list, std::to_string(i).c_str()), i);
  EXPECT_EQ(VESKCSzListCount(list), 100u);
  EXPECT_STREQ(VESKCSzListGet(list, 99), "99");
  EXPECT_EQ(VESKCSzListGet(list, 100), nullptr);
  VESKCSzListFree(list);

  PVESKSZHASH h = nullptr;
  ASSERT_EQ(VESKCSzHashSetValue(&h, "b", "1"), 0);
  // This pointer is held over 1000 inserts and must still read "1"; it is not used again once b
  // gets a new value.
  const char *stable = VESKCSzHashGetValue(h, "b");
  for (int i = 0; i < 1000; ++i) VESKCSzHashSetValue(&h, ("k" + std::to_string(i)).c_str(), "v");
  EXPECT_STREQ(stable, "1") << "values stay put while the hash grows";
  ASSERT_EQ(VESKCSzHashSetValue(&h, "b", "2"), 0);
  EXPECT_STREQ(VESKCSzHashKeyAt(h, 0), "b");
  EXPECT_STREQ(VESKCSzHashValueAt(h, 0), "2");
  // Keys keep their insert order and a removal closes the gap: k1 moves from index 2 to 1, and
  // 1001 entries become 1000. Lookup by name must still find k999 after the shift.
  ASSERT_EQ(VESKCSzHashRemove(h, "k0"), 0);
  EXPECT_STREQ(VESKCSzHashKeyAt(h, 1), "k1");
  EXPECT_STREQ(VESKCSzHashGetValue(h, "k999"), "v");
  EXPECT_EQ(VESKCSzHashCount(h), 1000u);
  EXPECT_EQ(VESKCSzHashGetValue(h, "k0"), nullptr);
  VESKCSzHashFree(h);

  PVESKCMRESULT r = VESKCMResultAlloc();
  ASSERT_EQ(VESKCMResultInit(r, 3, ERR_OPERATION_FAILED), 0);
  ASSERT_EQ(VESKCMResultSetCoreError(r, 1, ERR_NONE), 0);
  ASSERT_EQ(VESKCMResultSetPluginError(r, 2, 5), 0);
  EXPECT_LT(VESKCMResultSetCoreError(r, 3, 0), 0);
  int n = 0;
  const int *codes = VESKCMResultCoreErrorsGet(r, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(codes[0], ERR_OPERATION_FAILED);
  EXPECT_EQ(codes[1], ERR_NONE);
  EXPECT_EQ(VESKCMResultPluginErrorGet(r, 2), 5);
  VESKCMResultFree(r);

  char buf[6];
  EXPECT_EQ(VESKCStrSnprintf(buf, sizeof(buf), "%s", "12345"), 5);
  // Six bytes hold 5 characters and the NUL. A cut text gives -1, not the wanted length as
  // snprintf would, and stays terminated.
  EXPECT_EQ(VESKCStrSnprintf(buf, sizeof(buf), "%s", "123456"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buf, "12345");
  // Here the result is the source's length, 8, so a value of at least the buffer size means the
  // text was cut.
  EXPECT_EQ(VESKCStrlcpy(buf, "abcdefgh", sizeof(buf)), 8u);
  EXPECT_STREQ(buf, "abcde");
  char text[] = ",a,,b c,";
  char *cur = text;
  EXPECT_STREQ(VESKCStrTok(&cur, ", "), "a");
  EXPECT_STREQ(VESKCStrTok(&cur, ", "), "b");
  EXPECT_STREQ(VESKCStrTok(&cur, ", "), "c");
  EXPECT_EQ(VESKCStrTok(&cur, ", "), nullptr);
}

}  // namespace
