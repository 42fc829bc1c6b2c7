// SPDX-License-Identifier: MIT
#include "formats/ebp_metadata.h"

#include <algorithm>
#include <utility>

#include "formats/utf8.h"

namespace {

struct Reader {
  std::string_view bytes;
  bool more = false;  // bytes go on past the longest object read
  std::size_t at = 0;
  JsonObjectRead read;
};

bool Stop(Reader& reader, JsonVerdict verdict) {
  reader.read.verdict = verdict;
  reader.read.at = reader.at;
  return false;
}

bool Unexpected(Reader& reader, JsonWanted wanted) {
  reader.read.wanted = wanted;
  return Stop(reader, JsonVerdict::kUnexpected);
}

// The byte at the reader's place, or false where the bytes end.
bool Peek(Reader& reader, unsigned char& byte) {
  if (reader.at >= reader.bytes.size()) {
    return Stop(reader, reader.more ? JsonVerdict::kTooLong : JsonVerdict::kCutShort);
  }
  byte = static_cast<unsigned char>(reader.bytes[reader.at]);
  return true;
}

bool IsSpace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The byte after white space, which it stays at.
bool PeekPastSpace(Reader& reader, unsigned char& byte) {
  for (;;) {
    if (!Peek(reader, byte)) return false;
    if (!IsSpace(byte)) return true;
    ++reader.at;
  }
}

void AppendUtf8(std::string& text, std::uint32_t code) {
  const auto put = [&](std::uint32_t byte) { text += static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// The four hexadecimal digits after "\u", at the reader's place.
bool ReadHex4(Reader& reader, std::uint32_t& value) {
  value = 0;
  for (int digit = 0; digit < 4; ++digit) {
    unsigned char byte = 0;
    if (!Peek(reader, byte)) return false;
    const int lower = byte | 0x20;
    if (IsDigit(byte)) {
      value = value << 4 | (byte - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      value = value << 4 | static_cast<std::uint32_t>(lower - 'a' + 10);
    } else {
      return Unexpected(reader, JsonWanted::kHexDigit);
    }
    ++reader.at;
  }
  return true;
}

// "\uXXXX", the low half of a pair too where it is the high half, at the reader's place.
bool ReadCodeEscape(Reader& reader, std::string& text) {
  const std::size_t start = reader.at - 2;  // at the backslash
  std::uint32_t code = 0;
  if (!ReadHex4(reader, code)) return false;
  const auto lone = [&] {
    reader.at = start;
    return Stop(reader, JsonVerdict::kLoneSurrogate);
  };
  if (code >= 0xDC00 && code <= 0xDFFF) return lone();
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (reader.bytes.substr(reader.at, 2) != "\\u") return lone();
    reader.at += 2;
    std::uint32_t low = 0;
    if (!ReadHex4(reader, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return lone();
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(text, code);
  return true;
}

bool ReadEscape(Reader& reader, std::string& text) {
  ++reader.at;  // the backslash
  unsigned char byte = 0;
  if (!Peek(reader, byte)) return false;
  constexpr std::string_view kEscaped = "\"\\/bfnrt";
  constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  ++reader.at;
  if (byte == 'u') return ReadCodeEscape(reader, text);
  const std::size_t which = kEscaped.find(static_cast<char>(byte));
  if (which == std::string_view::npos) {
    --reader.at;
    return Unexpected(reader, JsonWanted::kEscape);
  }
  text += kMeant[which];
  return true;
}

// The string at the reader's place, from its opening quote.
bool ReadString(Reader& reader, std::string& text) {
  ++reader.at;
  for (;;) {
    unsigned char byte = 0;
    if (!Peek(reader, byte)) return false;
    if (byte == '"') {
      ++reader.at;
      return true;
    }
    if (byte == '\\') {
      if (!ReadEscape(reader, text)) return false;
      continue;
    }
    if (byte < 0x20) return Stop(reader, JsonVerdict::kControlInString);
    const std::size_t length = Utf8SequenceLength(reader.bytes.substr(reader.at));
    if (length == 0) return Stop(reader, JsonVerdict::kNotUtf8);
    text.append(reader.bytes.substr(reader.at, length));
    reader.at += length;
  }
}

// One digit or more; true at the end of the bytes too, where what follows is found missing.
bool ReadDigits(Reader& reader) {
  unsigned char byte = 0;
  if (!Peek(reader, byte)) return false;
  if (!IsDigit(byte)) return Unexpected(reader, JsonWanted::kDigit);
  while (reader.at < reader.bytes.size() && IsDigit(reader.bytes[reader.at])) ++reader.at;
  return true;
}

bool NextIs(const Reader& reader, std::string_view bytes) {
  return reader.at < reader.bytes.size() &&
         bytes.find(reader.bytes[reader.at]) != std::string_view::npos;
}

bool ReadNumber(Reader& reader) {
  if (NextIs(reader, "-")) ++reader.at;
  if (NextIs(reader, "0")) {
    ++reader.at;
  } else if (!ReadDigits(reader)) {
    return false;
  }
  if (NextIs(reader, ".")) {
    ++reader.at;
    if (!ReadDigits(reader)) return false;
  }
  if (NextIs(reader, "eE")) {
    ++reader.at;
    if (NextIs(reader, "+-")) ++reader.at;
    if (!ReadDigits(reader)) return false;
  }
  return true;
}

bool ReadLiteral(Reader& reader, std::string_view literal) {
  for (const char expected : literal) {
    unsigned char byte = 0;
    if (!Peek(reader, byte)) return false;
    if (byte != static_cast<unsigned char>(expected))
      return Unexpected(reader, JsonWanted::kLiteral);
    ++reader.at;
  }
  return true;
}

// A value's JSON text without the white space between its tokens.
std::string Compact(std::string_view json) {
  std::string compact;
  bool in_string = false;
  for (std::size_t at = 0; at < json.size(); ++at) {
    const char byte = json[at];
    if (!in_string && IsSpace(static_cast<unsigned char>(byte))) continue;
    compact += byte;
    if (in_string && byte == '\\') {
      compact += json[++at];
    } else if (byte == '"') {
      in_string = !in_string;
    }
  }
  return compact;
}

// A member's key and the colon after it.
bool ReadKey(Reader& reader, std::string& key) {
  unsigned char byte = 0;
  if (!PeekPastSpace(reader, byte)) return false;
  if (byte != '"') return Unexpected(reader, JsonWanted::kKey);
  if (!ReadString(reader, key) || !PeekPastSpace(reader, byte)) return false;
  if (byte != ':') return Unexpected(reader, JsonWanted::kColon);
  ++reader.at;
  return true;
}

// A string, a number or a literal, at the reader's place.
bool ReadScalar(Reader& reader, unsigned char byte) {
  switch (byte) {
    case '"': {
      std::string text;
      return ReadString(reader, text);
    }
    case 't':
      return ReadLiteral(reader, "true");
    case 'f':
      return ReadLiteral(reader, "false");
    case 'n':
      return ReadLiteral(reader, "null");
    default:
      if (byte == '-' || IsDigit(byte)) return ReadNumber(reader);
      return Unexpected(reader, JsonWanted::kValue);
  }
}

// The closing bracket of each array and object a value inside the object at the top is in.
using OpenBrackets = std::string;

bool Closes(const OpenBrackets& open, unsigned char byte) {
  return byte == static_cast<unsigned char>(open.back());
}

// Opens the array or object at the reader's place, up to its first value; empty where it
// closes at once.
bool Open(Reader& reader, OpenBrackets& open, unsigned char byte, bool& empty) {
  // The object at the top is one deep, and this one is inside those open.
  if (open.size() + 2 > kMostMetadataNesting) return Stop(reader, JsonVerdict::kTooDeep);
  open += byte == '{' ? '}' : ']';
  ++reader.at;
  unsigned char next = 0;
  if (!PeekPastSpace(reader, next)) return false;
  empty = Closes(open, next);
  if (empty) {
    ++reader.at;
    open.pop_back();
    return true;
  }
  std::string key;
  return open.back() == ']' || ReadKey(reader, key);
}

// After a value: closes the arrays and objects that end there, up to the next value; done
// where none is left open.
bool AfterValue(Reader& reader, OpenBrackets& open, bool& done) {
  for (;;) {
    done = open.empty();
    if (done) return true;
    unsigned char byte = 0;
    if (!PeekPastSpace(reader, byte)) return false;
    const bool object = open.back() == '}';
    if (Closes(open, byte)) {
      ++reader.at;
      open.pop_back();
      continue;
    }
    if (byte != ',') {
      return Unexpected(reader, object ? JsonWanted::kCommaOrBrace : JsonWanted::kCommaOrBracket);
    }
    ++reader.at;
    std::string key;
    return !object || ReadKey(reader, key);
  }
}

// One value, from white space before it, inside the object at the top.
bool ReadValue(Reader& reader) {
  OpenBrackets open;
  for (;;) {
    unsigned char byte = 0;
    if (!PeekPastSpace(reader, byte)) return false;
    if (byte == '{' || byte == '[') {
      bool empty = false;
      if (!Open(reader, open, byte, empty)) return false;
      if (!empty) continue;
    } else if (!ReadScalar(reader, byte)) {
      return false;
    }
    bool done = false;
    if (!AfterValue(reader, open, done)) return false;
    if (done) return true;
  }
}

// The value of a member of the object at the top, kept.
bool ReadKeptValue(Reader& reader, JsonMember& member) {
  unsigned char byte = 0;
  if (!PeekPastSpace(reader, byte)) return false;
  member.text = byte == '"';
  if (member.text) return ReadString(reader, member.value);
  const std::size_t start = reader.at;
  if (!ReadValue(reader)) return false;
  member.value = Compact(reader.bytes.substr(start, reader.at - start));
  return true;
}

bool ReadTopObject(Reader& reader) {
  unsigned char byte = 0;
  if (!Peek(reader, byte)) return false;
  if (byte != '{') return Stop(reader, JsonVerdict::kNotAnObject);
  ++reader.at;
  if (!PeekPastSpace(reader, byte)) return false;
  if (byte == '}') {
    ++reader.at;
    return true;
  }
  for (;;) {
    JsonMember member;
    if (!ReadKey(reader, member.key) || !ReadKeptValue(reader, member)) return false;
    reader.read.members.push_back(std::move(member));
    if (!PeekPastSpace(reader, byte)) return false;
    if (byte != ',' && byte != '}') return Unexpected(reader, JsonWanted::kCommaOrBrace);
    ++reader.at;
    if (byte == '}') return true;
  }
}

}  // namespace

JsonObjectRead JsonObjectIn(std::string_view bytes) {
  Reader reader;
  reader.more = bytes.size() > kMostMetadataBytes;
  reader.bytes = bytes.substr(0, kMostMetadataBytes);
  if (ReadTopObject(reader)) {
    reader.read.verdict = JsonVerdict::kObject;
    reader.read.at = reader.at;
  } else {
    reader.read.members.clear();
  }
  return reader.read;
}

namespace {

// Reads more of the bytes from at on, up to wanted of them; false where the input gives none.
bool ReadMore(InputBytes& input, Offset at, std::size_t wanted, std::string& bytes) {
  while (bytes.size() < wanted) {
    const std::string_view piece = input.Read(at + bytes.size(), wanted - bytes.size());
    if (piece.empty()) return false;
    bytes.append(piece);
  }
  return true;
}

}  // namespace

JsonObjectRead JsonObjectAt(InputBytes& input, Offset at) {
  // Metadata is short: the bytes are read a little at first, more only while the object goes on.
  constexpr std::size_t kFirstRead = std::size_t{4} << 10;
  const auto most =
      static_cast<std::size_t>(std::min<std::uint64_t>(input.Size() - at, kMostMetadataBytes + 1));
  std::string bytes;
  for (std::size_t wanted = std::min(most, kFirstRead);; wanted = std::min(most, wanted * 2)) {
    const bool whole = ReadMore(input, at, wanted, bytes);
    JsonObjectRead read = JsonObjectIn(bytes);
    if (read.verdict != JsonVerdict::kCutShort || !whole || bytes.size() == most) {
      read.at += at;
      return read;
    }
  }
}
