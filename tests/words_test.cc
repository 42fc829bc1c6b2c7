// SPDX-License-Identifier: MIT
#include "cli/words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct QuotedCase {
  std::string text;
  std::string shown;
};

// Text read from a patch reaches the terminal only as printable characters.
TEST(Quoted, ShowsPrintableTextAndEscapesTheRest) {
  const QuotedCase cases[] = {
      {"", R"("")"},
      {"Plain title 1.0", R"("Plain title 1.0")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\x1B[2Jgone\r\n\t\x7F", R"("\x1B[2Jgone\x0D\x0A\x09\x7F")"},
      {"\0nul"s, R"("\x00nul")"},
      {"caf\xC3\xA9 \xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA \xF0\x9F\x8E\xAE",
       "\"caf\xC3\xA9 \xE3\x83\x9E\xE3\x83\xAA\xE3\x82\xAA \xF0\x9F\x8E\xAE\""},
      // C1 controls, stray continuation bytes, cut, overlong and surrogate sequences.
      {"\xC2\x9B"
       "2J",
       R"("\xC2\x9B2J")"},
      {"\x80\xBF", R"("\x80\xBF")"},
      {"cut \xE3\x83", R"("cut \xE3\x83")"},
      {"\xC0\xAF \xE0\x80\xAF \xED\xA0\x80", R"("\xC0\xAF \xE0\x80\xAF \xED\xA0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
  };
  for (const QuotedCase& c : cases) EXPECT_EQ(Quoted(c.text), c.shown) << c.shown;
}

// JSON text is shown with its own quotes and escapes, and what could steer a terminal escaped.
TEST(Shown, KeepsQuotesAndBackslashesAndEscapesTheRest) {
  const QuotedCase cases[] = {
      {R"([1,"a\"b\\",{"c":null}])", R"([1,"a\"b\\",{"c":null}])"},
      {"[\"\x7F\xC2\x9B\",\"\xC3\xA9\"]", "[\"\\x7F\\xC2\\x9B\",\"\xC3\xA9\"]"},
  };
  for (const QuotedCase& c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.shown;
}

}  // namespace
