// SPDX-License-Identifier: MIT
#include "cli/json_object.h"

#include <algorithm>
#include <cstdio>

#include "formats/utf8.h"

namespace {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = 0;
    const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
    for (std::size_t i = 0; i < 3; ++i) {
      group = (group << 8) | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      text += i <= taken ? kDigits[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return text;
}

}  // namespace

std::string JsonString(std::string_view value, bool& lossy) {
  lossy = false;
  std::string text = "\"";
  for (std::size_t at = 0; at < value.size();) {
    const auto byte = static_cast<unsigned char>(value[at]);
    const std::size_t length = Utf8SequenceLength(value.substr(at));
    if (length == 0) {
      text += "\\ufffd";
      lossy = true;
      ++at;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      text += escaped;
    } else {
      text.append(value.substr(at, length));
    }
    at += length;
  }
  return text + "\"";
}

void JsonObject::Name(std::string_view name) {
  if (text_.size() > 1) text_ += ',';
  bool lossy = false;
  text_ += JsonString(name, lossy);
  text_ += ':';
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view value) {
  Name(name);
  bool lossy = false;
  text_ += JsonString(value, lossy);
  if (lossy) {
    // Base64 is ASCII: its field needs no second look.
    Name(std::string(name) + "_base64");
    text_ += '"' + Base64(value) + '"';
  }
  return *this;
}

JsonObject& JsonObject::Number(std::string_view name, std::uint64_t value) {
  return Digits(name, std::to_string(value));
}

JsonObject& JsonObject::Digits(std::string_view name, std::string_view digits) {
  return Json(name, digits);
}

JsonObject& JsonObject::Boolean(std::string_view name, bool value) {
  Name(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Json(std::string_view name, std::string_view json) {
  Name(name);
  text_.append(json);
  return *this;
}
