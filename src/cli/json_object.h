// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_JSON_OBJECT_H_
#define PATCHSIEVE_CLI_JSON_OBJECT_H_

// One JSON object on one line, built field by field in the order they are added.

#include <cstdint>
#include <string>
#include <string_view>

class JsonObject {
 public:
  // A string field. Bytes that are not UTF-8 (a file name may hold any) are shown as U+FFFD,
  // and the exact bytes follow in a field named name + "_base64".
  JsonObject& Text(std::string_view name, std::string_view value);
  JsonObject& Number(std::string_view name, std::uint64_t value);
  // A number given by its decimal digits.
  JsonObject& Digits(std::string_view name, std::string_view digits);
  JsonObject& Boolean(std::string_view name, bool value);
  // A field whose value is JSON text, valid and in UTF-8, on one line: added as it is.
  JsonObject& Json(std::string_view name, std::string_view json);
  JsonObject& Object(std::string_view name, const JsonObject& value) {
    return Json(name, value.Line());
  }

  // The object, "{...}", without a line end.
  std::string Line() const { return text_ + "}"; }

 private:
  void Name(std::string_view name);

  std::string text_ = "{";
};

// value as a JSON string, quotes included, with every byte that is not part of a UTF-8
// sequence replaced by U+FFFD; lossy tells whether any was.
std::string JsonString(std::string_view value, bool& lossy);

#endif  // PATCHSIEVE_CLI_JSON_OBJECT_H_
