// SPDX-License-Identifier: MIT
#include "json_lines.h"

#include <cstdint>
#include <ostream>
#include <stdexcept>

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The fields of an object in a field of the outer one are read in the same loop, named
  // "outer.inner".
  JsonFields Object() {
    JsonFields fields;
    std::string outer;  // the field whose object is being read, if any
    Expect('{');
    bool closes = Peek() == '}';
    while (!closes) {
      std::string name = String();
      Expect(':');
      if (outer.empty() && Peek() == '{') {
        ++at_;
        if (Peek() != '}') {
          outer = std::move(name);
          continue;
        }
        ++at_;  // an empty object holds no fields
      } else {
        Add(fields, outer.empty() ? std::move(name) : (outer + '.').append(name), Value());
      }
      closes = Peek() == '}';
      if (closes && !outer.empty()) {
        ++at_;
        outer.clear();
        closes = Peek() == '}';
      }
      if (!closes) Expect(',');
    }
    ++at_;
    return fields;
  }

  bool AtEnd() const { return at_ == text_.size(); }

 private:
  void Add(JsonFields& fields, std::string name, JsonValue value) const {
    if (!fields.emplace(std::move(name), std::move(value)).second) Fail("a name given twice");
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::invalid_argument(what + " at byte " + std::to_string(at_) + " of " +
                                std::string(text_));
  }
  char Peek() const {
    if (at_ >= text_.size()) Fail("the end");
    return text_[at_];
  }
  void Expect(char wanted) {
    if (Peek() != wanted) Fail(std::string("no '") + wanted + "'");
    ++at_;
  }

  JsonValue Value() {
    const char first = Peek();
    if (first == '"') return String();
    if (text_.substr(at_).starts_with("true")) {
      at_ += 4;
      return true;
    }
    if (text_.substr(at_).starts_with("false")) {
      at_ += 5;
      return false;
    }
    JsonNumber number;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      number.digits += text_[at_++];
    }
    if (number.digits.empty()) Fail("no value");
    if (number.digits.size() > 1 && number.digits[0] == '0') Fail("a leading zero");
    return number;
  }

  unsigned Hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char digit = Peek();
      ++at_;
      value <<= 4;
      if (digit >= '0' && digit <= '9') {
        value |= static_cast<unsigned>(digit - '0');
      } else if (digit >= 'a' && digit <= 'f') {
        value |= static_cast<unsigned>(digit - 'a' + 10);
      } else if (digit >= 'A' && digit <= 'F') {
        value |= static_cast<unsigned>(digit - 'A' + 10);
      } else {
        Fail("a bad \\u escape");
      }
    }
    return value;
  }

  static void AppendUtf8(std::string& text, unsigned code) {
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string String() {
    Expect('"');
    std::string text;
    for (;;) {
      const auto byte = static_cast<unsigned char>(Peek());
      ++at_;
      if (byte == '"') return text;
      if (byte < 0x20) Fail("a control byte in a string");
      if (byte != '\\') {
        text += static_cast<char>(byte);
        continue;
      }
      const char escape = Peek();
      ++at_;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          text += escape;
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xD800 && code <= 0xDBFF) {
            Expect('\\');
            Expect('u');
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            Fail("a lone surrogate");
          }
          AppendUtf8(text, code);
          break;
        }
        default:
          Fail("a bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<JsonFields> ParseJsonLines(std::string_view text, std::string_view line_end) {
  std::vector<JsonFields> objects;
  while (!text.empty()) {
    const std::size_t end = text.find(line_end);
    if (end == std::string_view::npos) throw std::invalid_argument("a line without its end");
    Reader reader(text.substr(0, end));
    objects.push_back(reader.Object());
    if (!reader.AtEnd()) throw std::invalid_argument("more after an object");
    text.remove_prefix(end + line_end.size());
  }
  return objects;
}

JsonValue Number(std::uint64_t value) { return JsonNumber{std::to_string(value)}; }
JsonValue Number(std::string digits) { return JsonNumber{std::move(digits)}; }

void PrintTo(const JsonNumber& number, std::ostream* os) { *os << number.digits; }
