// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_EBP_METADATA_H_
#define PATCHSIEVE_FORMATS_EBP_METADATA_H_

// The metadata of an EBP patch: one JSON object (RFC 8259, in UTF-8) right after the "EOF" of
// an IPS patch, up to its closing brace.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"
#include "formats/input_bytes.h"

// The longest object read: the metadata patchers write is a few short texts, and an object
// this long fits in one window of any reader, so that it is read at once.
inline constexpr std::size_t kMostMetadataBytes = std::size_t{64} << 10;
// Arrays and objects inside one another, at most.
inline constexpr std::size_t kMostMetadataNesting = 64;

enum class JsonVerdict {
  kObject,
  kNotAnObject,  // the first byte is not "{"
  kCutShort,     // the bytes end before the closing brace
  kTooLong,      // no closing brace within kMostMetadataBytes
  kUnexpected,   // a byte that cannot stand where it does; wanted says what could
  kControlInString,
  kNotUtf8,
  kLoneSurrogate,  // a \u escape of half a surrogate pair without its other half
  kTooDeep,
};

// What could have stood where an unexpected byte does.
enum class JsonWanted {
  kValue,
  kKey,
  kColon,
  kCommaOrBrace,
  kCommaOrBracket,
  kDigit,
  kEscape,
  kHexDigit,
  kLiteral,  // the rest of true, false or null
};

// A member of the object: its key, and its value decoded where it is a string (escapes
// resolved, in UTF-8), or else its JSON text without the white space between its tokens.
struct JsonMember {
  std::string key;
  std::string value;
  bool text = false;  // the value is a string

  bool operator==(const JsonMember&) const = default;
};

struct JsonObjectRead {
  JsonVerdict verdict = JsonVerdict::kNotAnObject;
  // kObject: just past the closing brace; otherwise the byte the read stopped at (for
  // kCutShort and kTooLong, just past the bytes read).
  Offset at = 0;
  JsonWanted wanted = JsonWanted::kValue;  // kUnexpected
  std::vector<JsonMember> members;         // kObject: the object's own, in their order

  bool operator==(const JsonObjectRead&) const = default;
};

// The object at the start of bytes, its offsets counted from there; bytes past
// kMostMetadataBytes only tell that the object goes on.
JsonObjectRead JsonObjectIn(std::string_view bytes);

// The object at at in input, its offsets counted in the input; the input is read in pieces as
// far as the object goes.
JsonObjectRead JsonObjectAt(InputBytes& input, Offset at);

#endif  // PATCHSIEVE_FORMATS_EBP_METADATA_H_
