// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_JSON_LINES_H_
#define PATCHSIEVE_TESTS_SUPPORT_JSON_LINES_H_

// A strict reader of JSON Lines whose objects hold strings, whole numbers, booleans and objects
// of them, for checking what the programs print: anything else, or anything malformed, throws.
// A field "inner" of an object in a field "outer" is read as a field "outer.inner".

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A number is kept as its digits, so that numbers past 64 bits compare exactly.
struct JsonNumber {
  std::string digits;
  bool operator==(const JsonNumber&) const = default;
};

using JsonValue = std::variant<std::string, JsonNumber, bool>;
using JsonFields = std::map<std::string, JsonValue>;

// The objects of text, one per line; every line must end with line_end.
std::vector<JsonFields> ParseJsonLines(std::string_view text, std::string_view line_end);

// For building expected fields: Number(16), Number("123456789012345678901234").
JsonValue Number(std::uint64_t value);
JsonValue Number(std::string digits);

void PrintTo(const JsonNumber& number, std::ostream* os);

#endif  // PATCHSIEVE_TESTS_SUPPORT_JSON_LINES_H_
