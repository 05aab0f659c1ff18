/* `list --json` writes the array a share at a time; it must be the text the JSON printer gives
 * for the whole array, escapes included. */
#include <string>
#include <vector>

#include <tavo/json.h>

#include "sandbox.h"

namespace {

using tavotest::ParseJsonText;
using tavotest::Sandbox;

class ListCli : public Sandbox {};

TEST_F(ListCli, JsonListIsThePrintedArrayOfTheShownShares) {
  /* Characters the printer escapes, at each place of an eight-byte run and past it. */
  const std::string escaped[] = {"\"", "\\", "\xc3\xa9", "\t", "\x01", "\x7f"};
  std::vector<std::string> names;
  for (size_t at = 0; at < 10; ++at) {
    for (size_t i = 0; i < sizeof escaped / sizeof *escaped; ++i) {
      std::string name = "s" + std::to_string(at) + "_" + std::to_string(i);
      std::string comment = std::string(at, 'c') + escaped[i] + "tail";
      AddShareByHand(name, "/volume1", {{"comment", comment}});
      names.push_back(name);
    }
  }
  AddShareByHand("plain", "/volume1", {{"comment", "exactly sixteen!"}});
  names.push_back("plain");

  Json::Value expected(Json::arrayValue);
  for (const auto &name : names) {
    std::string out, err;
    ASSERT_EQ(RunCli({"--json", "show", name}, &out, &err), 0) << err;
    expected.append(ParseJsonText(out));
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  std::string out, err;
  ASSERT_EQ(RunCli({"--json", "list"}, &out, &err), 0) << err;
  EXPECT_EQ(out, Json::writeString(builder, expected) + "\n");
}

}  // namespace
