// SPDX-License-Identifier: MIT
#include "formats/ebp_metadata.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "memory_bytes.h"

void PrintTo(const JsonObjectRead& read, std::ostream* os) {
  *os << "{verdict " << static_cast<int>(read.verdict) << ", at " << read.at << ", wanted "
      << static_cast<int>(read.wanted) << ",";
  for (const JsonMember& member : read.members) {
    *os << " " << testing::PrintToString(member.key) << (member.text ? " text " : " json ")
        << testing::PrintToString(member.value);
  }
  *os << "}";
}

namespace {

using namespace std::string_literals;

JsonMember Text(std::string key, std::string value) {
  return {std::move(key), std::move(value), true};
}
JsonMember Json(std::string key, std::string value) {
  return {std::move(key), std::move(value), false};
}

TEST(JsonObjectIn, ReadsTheObjectToItsClosingBraceWithItsMembers) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t end;
    std::vector<JsonMember> members;
  } cases[] = {
      {"empty", "{}", 2, {}},
      {"empty with white space", "{ \t\r\n}", 6, {}},
      {"a string", R"({"title":"Hack"})", 16, {Text("title", "Hack")}},
      {"strings holding EOF, braces and quotes",
       R"({"a":"EOF}","b":"say \"}\""})",
       28,
       {Text("a", "EOF}"), Text("b", "say \"}\"")}},
      {"every short escape", R"({"e":"\"\\\/\b\f\n\r\t"})", 24, {Text("e", "\"\\/\b\f\n\r\t")}},
      {"\\u escapes, in either case",
       R"({"u":"\u0041\u00e9\u20AC\u0000"})",
       32,
       {Text("u", "A\xC3\xA9\xE2\x82\xAC\0"s)}},
      {"a surrogate pair", R"({"u":"\ud83d\uDE00"})", 20, {Text("u", "\xF0\x9F\x98\x80")}},
      {"UTF-8 as it is",
       "{\"k\xC3\xA9\":\"\xE2\x82\xAC\"}",
       13,
       {Text("k\xC3\xA9", "\xE2\x82\xAC")}},
      {"numbers",
       R"({"a":0,"b":-12.5e+3,"c":1E9,"d":-0.0})",
       37,
       {Json("a", "0"), Json("b", "-12.5e+3"), Json("c", "1E9"), Json("d", "-0.0")}},
      {"literals",
       R"({"t":true,"f":false,"n":null})",
       29,
       {Json("t", "true"), Json("f", "false"), Json("n", "null")}},
      {"nesting, its white space left out but in strings",
       "{\"n\": [ 1 , {\"x\" : \" a }\\\" \"} , [] ] }",
       38,
       {Json("n", "[1,{\"x\":\" a }\\\" \"},[]]")}},
      {"a key twice, both kept", R"({"a":1,"a":2})", 13, {Json("a", "1"), Json("a", "2")}},
      {"what follows is left alone", R"({"a":1}garbage})", 7, {Json("a", "1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonObjectIn(c.bytes),
              (JsonObjectRead{JsonVerdict::kObject, c.end, JsonWanted::kValue, c.members}));
  }
}

TEST(JsonObjectIn, SaysWhereBytesStopBeingAnObject) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t at;
    JsonVerdict verdict;
    JsonWanted wanted = JsonWanted::kValue;
  } cases[] = {
      {"an array", "[1]", 0, JsonVerdict::kNotAnObject},
      {"white space first", " {}", 0, JsonVerdict::kNotAnObject},
      {"nothing", "", 0, JsonVerdict::kCutShort},
      {"cut in a string", R"({"a":"EOF)", 9, JsonVerdict::kCutShort},
      {"cut after a number", R"({"a":12)", 7, JsonVerdict::kCutShort},
      {"cut in an escape", R"({"a":"\u00)", 10, JsonVerdict::kCutShort},
      {"cut in a nested array", R"({"a":[1,)", 8, JsonVerdict::kCutShort},
      {"no closing brace of its own", R"({"a":{})", 7, JsonVerdict::kCutShort},
      {"a key without quotes", "{a:1}", 1, JsonVerdict::kUnexpected, JsonWanted::kKey},
      {"a trailing comma", R"({"a":1,})", 7, JsonVerdict::kUnexpected, JsonWanted::kKey},
      {"no colon", R"({"a" 1})", 5, JsonVerdict::kUnexpected, JsonWanted::kColon},
      {"no value", R"({"a":})", 5, JsonVerdict::kUnexpected},
      {"two values", R"({"a":1 2})", 7, JsonVerdict::kUnexpected, JsonWanted::kCommaOrBrace},
      {"a bracket for a brace", R"({"a":[1}})", 7, JsonVerdict::kUnexpected,
       JsonWanted::kCommaOrBracket},
      {"a leading zero", R"({"a":01})", 6, JsonVerdict::kUnexpected, JsonWanted::kCommaOrBrace},
      {"a point without digits", R"({"a":1.})", 7, JsonVerdict::kUnexpected, JsonWanted::kDigit},
      {"a plus sign", R"({"a":+1})", 5, JsonVerdict::kUnexpected},
      {"a minus alone", R"({"a":-})", 6, JsonVerdict::kUnexpected, JsonWanted::kDigit},
      {"an exponent without digits", R"({"a":1e+})", 8, JsonVerdict::kUnexpected,
       JsonWanted::kDigit},
      {"a misspelt literal", R"({"a":tru})", 8, JsonVerdict::kUnexpected, JsonWanted::kLiteral},
      {"a single-quoted string", "{'a':1}", 1, JsonVerdict::kUnexpected, JsonWanted::kKey},
      {"an unknown escape", R"({"a":"\x41"})", 7, JsonVerdict::kUnexpected, JsonWanted::kEscape},
      {"a short \\u escape", R"({"a":"\u12"})", 10, JsonVerdict::kUnexpected,
       JsonWanted::kHexDigit},
      {"a tab in a string", "{\"a\":\"\t\"}", 6, JsonVerdict::kControlInString},
      {"a byte that is not UTF-8", "{\"a\":\"\xE9\"}", 6, JsonVerdict::kNotUtf8},
      {"an overlong form", "{\"a\":\"\xC0\x80\"}", 6, JsonVerdict::kNotUtf8},
      {"a surrogate in UTF-8", "{\"a\":\"\xED\xA0\x80\"}", 6, JsonVerdict::kNotUtf8},
      {"a high surrogate alone", R"({"a":"\ud83dx"})", 6, JsonVerdict::kLoneSurrogate},
      {"a high surrogate and another", R"({"a":"\ud83d\ud83d"})", 6, JsonVerdict::kLoneSurrogate},
      {"a low surrogate alone", R"({"a":"\ude00"})", 6, JsonVerdict::kLoneSurrogate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonObjectIn(c.bytes), (JsonObjectRead{c.verdict, c.at, c.wanted, {}}));
  }
}

// {"a":[[...[0]...]]} with depth arrays and objects in all.
std::string Nested(std::size_t depth) {
  return R"({"a":)" + std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']') + "}";
}

TEST(JsonObjectIn, NestsUpToItsBound) {
  EXPECT_EQ(JsonObjectIn(Nested(kMostMetadataNesting)).verdict, JsonVerdict::kObject);
  const JsonObjectRead deep = JsonObjectIn(Nested(kMostMetadataNesting + 1));
  EXPECT_EQ(deep.verdict, JsonVerdict::kTooDeep);
  EXPECT_EQ(deep.at, 5 + kMostMetadataNesting - 1);  // at the bracket one too deep
}

// An object of exactly size bytes: one member whose string fills it.
std::string ObjectOf(std::size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + "\"}"; }

TEST(JsonObjectIn, ReadsNoFurtherThanItsBound) {
  EXPECT_EQ(JsonObjectIn(ObjectOf(kMostMetadataBytes)).at, kMostMetadataBytes);
  const std::string longer = ObjectOf(kMostMetadataBytes + 1);
  EXPECT_EQ(JsonObjectIn(longer),
            (JsonObjectRead{JsonVerdict::kTooLong, kMostMetadataBytes, JsonWanted::kValue, {}}));
  // Where the bytes end at the bound, the object is cut short, not too long.
  EXPECT_EQ(JsonObjectIn(longer.substr(0, kMostMetadataBytes)).verdict, JsonVerdict::kCutShort);
}

TEST(JsonObjectAt, CountsOffsetsInTheInput) {
  const std::string object = ObjectOf(kMostMetadataBytes);
  const std::string input = std::string(kMinInputWindow, 'z') + object + "tail";
  MemoryBytes bytes(input, kMinInputWindow);
  const JsonObjectRead read = JsonObjectAt(bytes, kMinInputWindow);
  EXPECT_EQ(read.verdict, JsonVerdict::kObject);
  EXPECT_EQ(read.at, kMinInputWindow + object.size());
  EXPECT_EQ(JsonObjectAt(bytes, input.size() - 5).verdict, JsonVerdict::kNotAnObject);
  EXPECT_EQ(JsonObjectAt(bytes, input.size()).at, input.size());
}

}  // namespace
