// SPDX-License-Identifier: MIT
#include "cli/json_object.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json_lines.h"

namespace {

std::string Decoded(const std::string& base64) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (char digit : base64) {
    if (digit == '=') break;
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    group = (group << 6) | static_cast<std::uint32_t>(digits.find(digit));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Random bytes as a string field: the object always parses, UTF-8 comes back as it is, and
// anything else comes back exactly through base64.
TEST(JsonObject, AnyBytesComeBackExactly) {
  std::mt19937 random(3);
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "\n",
                                "\x01",
                                "\x7f",
                                "\xc3\xa9",
                                "\xe2\x82\xac",
                                "\xf0\x9f\x98\x80",
                                "\xff",
                                "\xc3",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80",
                                "\xc0\xaf",
                                "\xe0\x80\xaf"};
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    for (unsigned piece = random() % 8; piece > 0; --piece) {
      value += pieces[random() % std::size(pieces)];
    }
    const std::string line = JsonObject().Text("name", value).Number("n", 7).Line();
    std::vector<JsonFields> objects;
    ASSERT_NO_THROW(objects = ParseJsonLines(line + "\n", "\n")) << line;
    ASSERT_EQ(objects.size(), 1u);
    const JsonFields& fields = objects[0];
    EXPECT_EQ(fields.at("n"), Number(7));
    if (fields.count("name_base64") != 0) {
      EXPECT_EQ(Decoded(std::get<std::string>(fields.at("name_base64"))), value) << line;
      EXPECT_NE(std::get<std::string>(fields.at("name")), value) << line;
    } else {
      EXPECT_EQ(fields.at("name"), JsonValue(value)) << line;
    }
  }
}

TEST(JsonObject, ValidUtf8IsKeptAndTheRestReplaced) {
  const struct {
    std::string value;
    bool lossy;
  } cases[] = {
      {"plain", false},           {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", false},
      {"\xed\xa0\x80", true},      // a surrogate
      {"\xc0\xaf", true},          // an overlong "/"
      {"\xf4\x90\x80\x80", true},  // past U+10FFFF
      {"\xe2\x82", true},          // cut short
  };
  for (const auto& c : cases) {
    bool lossy = false;
    const std::string text = JsonString(c.value, lossy);
    EXPECT_EQ(lossy, c.lossy) << text;
    EXPECT_EQ(text.find("\\ufffd") != std::string::npos, c.lossy) << text;
  }
}

TEST(JsonObject, HoldsJsonTextAndObjectsAsTheyAre) {
  JsonObject inner;
  inner.Text("title", "A \"hack\"").Json("tags", R"(["x",{"y":null}])");
  EXPECT_EQ(JsonObject().Number("records", 2).Object("metadata", inner).Object("none", {}).Line(),
            R"({"records":2,"metadata":{"title":"A \"hack\"","tags":["x",{"y":null}]},"none":{}})");
}

}  // namespace
