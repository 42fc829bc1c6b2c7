// SPDX-License-Identifier: MIT
#include "formats/vcdiff_code_table.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr VcdiffCodes DefaultCodes() {
  using Type = VcdiffInstructionType;
  VcdiffCodes codes{};
  std::size_t code = 0;
  codes[code++] = {{Type::kRun, 0, 0}, {}};
  for (std::uint8_t size = 0; size <= 17; ++size) codes[code++] = {{Type::kAdd, size, 0}, {}};
  for (std::uint8_t mode = 0; mode <= 8; ++mode) {
    codes[code++] = {{Type::kCopy, 0, mode}, {}};
    for (std::uint8_t size = 4; size <= 18; ++size) codes[code++] = {{Type::kCopy, size, mode}, {}};
  }
  for (std::uint8_t mode = 0; mode <= 5; ++mode) {
    for (std::uint8_t add = 1; add <= 4; ++add) {
      for (std::uint8_t copy = 4; copy <= 6; ++copy) {
        codes[code++] = {{Type::kAdd, add, 0}, {Type::kCopy, copy, mode}};
      }
    }
  }
  for (std::uint8_t mode = 6; mode <= 8; ++mode) {
    for (std::uint8_t add = 1; add <= 4; ++add) {
      codes[code++] = {{Type::kAdd, add, 0}, {Type::kCopy, 4, mode}};
    }
  }
  for (std::uint8_t mode = 0; mode <= 8; ++mode) {
    codes[code++] = {{Type::kCopy, 4, mode}, {Type::kAdd, 1, 0}};
  }
  return codes;
}

constexpr VcdiffCodeTable kDefaultTable{DefaultCodes(), 4, 3};

const std::string& DefaultString() {
  static const std::string bytes = VcdiffCodeString(kDefaultTable.codes);
  return bytes;
}

enum class NumberStatus { kRead, kTooLarge, kEnd };

// Reads the table's data in order up to an end.
class Reader {
 public:
  Reader(std::string_view data, std::size_t at, std::size_t end)
      : data_(data), at_(at), end_(end) {}

  std::size_t At() const { return at_; }
  std::size_t Left() const { return end_ - at_; }

  bool Next(unsigned char& byte) {
    if (at_ >= end_) return false;
    byte = static_cast<unsigned char>(data_[at_++]);
    return true;
  }

  // too_large: the byte at which a number past 64 bits overflows.
  NumberStatus Number(std::uint64_t& value, std::size_t& too_large) {
    value = 0;
    for (unsigned char byte = 0x80; (byte & 0x80u) != 0;) {
      if (!Next(byte)) return NumberStatus::kEnd;
      if (value > kMax >> 7) {
        too_large = at_ - 1;
        return NumberStatus::kTooLarge;
      }
      value = value << 7 | (byte & 0x7Fu);
    }
    return NumberStatus::kRead;
  }

 private:
  std::string_view data_;
  std::size_t at_;
  std::size_t end_;
};

// The decode of the table's delta: the table string written so far, and where the read stops.
struct TableDelta {
  std::string_view data;
  std::string target;
  VcdiffTableStop stop;
  std::uint64_t window = 0;
};

bool Fault(TableDelta& delta, VcdiffTableFault fault, std::size_t at) {
  delta.stop.fault = fault;
  delta.stop.at = at;
  delta.stop.window = delta.window;
  return false;
}

// Reads a number; at_end: the fault where the reader ends first.
bool ReadNumber(TableDelta& delta, Reader& reader, VcdiffTableFault at_end, std::uint64_t& value) {
  const std::size_t start = reader.At();
  std::size_t too_large = 0;
  switch (reader.Number(value, too_large)) {
    case NumberStatus::kRead:
      return true;
    case NumberStatus::kTooLarge:
      return Fault(delta, VcdiffTableFault::kNumberTooLarge, too_large);
    case NumberStatus::kEnd:
      break;
  }
  return Fault(delta, at_end, start);
}

// A window's segment and sections.
struct TableWindow {
  std::string segment;
  std::uint64_t target_size = 0;
  std::size_t data = 0;
  std::size_t instructions = 0;
  std::size_t addresses = 0;
  std::size_t end = 0;
};

// One instruction's half: its bytes appended to the target.
struct HalfDecode {
  TableDelta& delta;
  const TableWindow& window;
  Reader& instructions;
  Reader& data;
  Reader& addresses;
  VcdiffAddressCache& cache;
  std::size_t window_start;  // where the window's bytes start in the target
  std::size_t code_at;
};

// false; a section that ends inside an instruction's size or address is that instruction's
// fault.
bool Overrun(HalfDecode& decode) {
  if (decode.delta.stop.fault == VcdiffTableFault::kSectionOverrun) {
    decode.delta.stop.at = decode.code_at;
  }
  return false;
}

bool DecodeCopy(HalfDecode& decode, std::uint8_t mode, std::uint64_t size) {
  const std::uint64_t here =
      decode.window.segment.size() + (decode.delta.target.size() - decode.window_start);
  const std::size_t at = decode.addresses.At();
  std::optional<std::uint64_t> address;
  if (mode >= 2 + decode.cache.NearSize()) {
    unsigned char byte = 0;
    if (!decode.addresses.Next(byte)) {
      return Fault(decode.delta, VcdiffTableFault::kSectionOverrun, decode.code_at);
    }
    address = decode.cache.Same(mode, byte);
  } else {
    std::uint64_t encoded = 0;
    if (!ReadNumber(decode.delta, decode.addresses, VcdiffTableFault::kSectionOverrun, encoded)) {
      return Overrun(decode);
    }
    address = decode.cache.Address(mode, here, encoded);
  }
  if (!address || *address >= here) return Fault(decode.delta, VcdiffTableFault::kCopyOutside, at);
  decode.cache.Update(*address);
  const std::string& segment = decode.window.segment;
  std::string& target = decode.delta.target;
  for (std::uint64_t from = *address; from < *address + size; ++from) {
    target += from < segment.size()
                  ? segment[static_cast<std::size_t>(from)]
                  : target[decode.window_start + static_cast<std::size_t>(from - segment.size())];
  }
  return true;
}

bool DecodeHalf(HalfDecode& decode, const VcdiffCodeHalf& half) {
  using Type = VcdiffInstructionType;
  if (half.type == Type::kNoop) return true;
  TableDelta& delta = decode.delta;
  std::uint64_t size = half.size;
  if (size == 0 &&
      !ReadNumber(delta, decode.instructions, VcdiffTableFault::kSectionOverrun, size)) {
    return Overrun(decode);
  }
  if (size > decode.window.target_size - (delta.target.size() - decode.window_start)) {
    return Fault(delta, VcdiffTableFault::kPastWindow, decode.code_at);
  }
  if (half.type == Type::kCopy) return DecodeCopy(decode, half.mode, size);
  const std::uint64_t taken = half.type == Type::kAdd ? size : 1;
  if (taken > decode.data.Left()) {
    return Fault(delta, VcdiffTableFault::kSectionOverrun, decode.code_at);
  }
  for (std::uint64_t count = 0; count < taken; ++count) {
    unsigned char byte = 0;
    decode.data.Next(byte);
    delta.target.append(half.type == Type::kAdd ? 1 : static_cast<std::size_t>(size),
                        static_cast<char>(byte));
  }
  return true;
}

bool DecodeWindow(TableDelta& delta, const TableWindow& window, VcdiffAddressCache& cache) {
  Reader data(delta.data, window.data, window.instructions);
  Reader instructions(delta.data, window.instructions, window.addresses);
  Reader addresses(delta.data, window.addresses, window.end);
  cache.Clear();
  HalfDecode decode{delta, window, instructions, data, addresses, cache, delta.target.size(), 0};
  while (instructions.Left() > 0) {
    decode.code_at = instructions.At();
    unsigned char code = 0;
    instructions.Next(code);
    const VcdiffCodeEntry& entry = kDefaultTable.codes[code];
    if (!DecodeHalf(decode, entry.first) || !DecodeHalf(decode, entry.second)) return false;
  }
  if (delta.target.size() - decode.window_start != window.target_size || data.Left() != 0 ||
      addresses.Left() != 0) {
    return Fault(delta, VcdiffTableFault::kWindowMismatch, window.end);
  }
  return true;
}

// Reads the window's segment, from the default table's string or the target written before.
bool ReadSegment(TableDelta& delta, Reader& reader, unsigned indicator, TableWindow& window) {
  constexpr unsigned kSource = 0x01;
  constexpr unsigned kTarget = 0x02;
  if ((indicator & (kSource | kTarget)) == 0) return true;
  const std::size_t start = reader.At();
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  if (!ReadNumber(delta, reader, VcdiffTableFault::kCutShort, size) ||
      !ReadNumber(delta, reader, VcdiffTableFault::kCutShort, position)) {
    return false;
  }
  const std::string_view from = (indicator & kSource) != 0 ? DefaultString() : delta.target;
  if (size > from.size() || position > from.size() - size) {
    return Fault(delta, VcdiffTableFault::kSegmentOutside, start);
  }
  window.segment = from.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(size));
  return true;
}

// Reads the delta encoding's fields and places its sections, which must fill it exactly.
bool ReadDeltaFields(TableDelta& delta, Reader& reader, unsigned indicator, TableWindow& window) {
  constexpr auto kMismatch = VcdiffTableFault::kDeltaLengthMismatch;
  constexpr unsigned kAdler32 = 0x04;
  if (!ReadNumber(delta, reader, kMismatch, window.target_size)) return false;
  const std::size_t delta_at = reader.At();
  unsigned char compressed = 0;
  if (!reader.Next(compressed)) return Fault(delta, kMismatch, delta_at);
  if (compressed != 0) return Fault(delta, VcdiffTableFault::kCompressed, delta_at);
  std::uint64_t lengths[3] = {};
  for (std::uint64_t& length : lengths) {
    if (!ReadNumber(delta, reader, kMismatch, length)) return false;
  }
  // xdelta3's Adler-32 of the window, passed over unchecked as in the patch's own windows.
  if ((indicator & kAdler32) != 0 && reader.Left() < 4) return Fault(delta, kMismatch, reader.At());
  const std::size_t sections = reader.At() + ((indicator & kAdler32) != 0 ? 4 : 0);
  std::uint64_t left = window.end - sections;
  for (const std::uint64_t length : lengths) {
    if (length > left) return Fault(delta, kMismatch, sections);
    left -= length;
  }
  if (left != 0) return Fault(delta, kMismatch, sections);
  window.data = sections;
  window.instructions = window.data + static_cast<std::size_t>(lengths[0]);
  window.addresses = window.instructions + static_cast<std::size_t>(lengths[1]);
  return true;
}

bool ReadWindow(TableDelta& delta, Reader& reader, VcdiffAddressCache& cache) {
  const std::size_t start = reader.At();
  if (++delta.window > kMaxCodeTableWindows) {
    return Fault(delta, VcdiffTableFault::kTooManyWindows, start);
  }
  unsigned char indicator = 0;
  reader.Next(indicator);
  if ((indicator & ~0x07u) != 0 || (indicator & 0x03u) == 0x03u) {
    return Fault(delta, VcdiffTableFault::kBadWindowIndicator, start);
  }
  TableWindow window;
  std::uint64_t length = 0;
  if (!ReadSegment(delta, reader, indicator, window) ||
      !ReadNumber(delta, reader, VcdiffTableFault::kCutShort, length)) {
    return false;
  }
  if (length > reader.Left()) return Fault(delta, VcdiffTableFault::kCutShort, reader.At());
  window.end = reader.At() + static_cast<std::size_t>(length);
  Reader fields(delta.data, reader.At(), window.end);
  if (!ReadDeltaFields(delta, fields, indicator, window)) return false;
  if (window.target_size > kVcdiffCodeTableBytes - delta.target.size()) {
    delta.stop.written =
        std::min(window.target_size, kMax - delta.target.size()) + delta.target.size();
    return Fault(delta, VcdiffTableFault::kPastTable, reader.At());
  }
  if (!DecodeWindow(delta, window, cache)) return false;
  reader = Reader(delta.data, window.end, delta.data.size());
  return true;
}

// Passes the delta's header where it has one: the one a window's indicator never starts with.
bool ReadDeltaHeader(TableDelta& delta, Reader& reader) {
  constexpr std::string_view kHeader{"\xD6\xC3\xC4\x00\x00", 5};
  if (reader.Left() == 0 || delta.data[reader.At()] != kHeader[0]) return true;
  const std::size_t start = reader.At();
  for (const char expected : kHeader) {
    unsigned char byte = 0;
    if (!reader.Next(byte)) return Fault(delta, VcdiffTableFault::kCutShort, start);
    if (byte != static_cast<unsigned char>(expected)) {
      return Fault(delta, VcdiffTableFault::kBadDeltaHeader, start);
    }
  }
  return true;
}

VcdiffCodes CodesOf(std::string_view bytes) {
  VcdiffCodes codes{};
  const auto at = [&](std::size_t array, std::size_t code) {
    return static_cast<std::uint8_t>(bytes[array * 256 + code]);
  };
  for (std::size_t code = 0; code < codes.size(); ++code) {
    codes[code] = {{static_cast<VcdiffInstructionType>(at(0, code)), at(2, code), at(4, code)},
                   {static_cast<VcdiffInstructionType>(at(1, code)), at(3, code), at(5, code)}};
  }
  return codes;
}

// Each half's type one of the four and its mode one the caches give.
bool Validate(const VcdiffCodeTable& table, VcdiffTableStop& stop) {
  const unsigned modes = 2u + table.near_size + table.same_size;
  for (std::size_t code = 0; code < table.codes.size(); ++code) {
    const VcdiffCodeHalf halves[] = {table.codes[code].first, table.codes[code].second};
    for (std::uint8_t half = 1; half <= 2; ++half) {
      const VcdiffCodeHalf& h = halves[half - 1];
      const auto type = static_cast<std::uint8_t>(h.type);
      const bool bad_type = type > static_cast<std::uint8_t>(VcdiffInstructionType::kCopy);
      if (bad_type || h.mode >= modes) {
        stop.fault = bad_type ? VcdiffTableFault::kBadType : VcdiffTableFault::kBadMode;
        stop.code = static_cast<std::uint8_t>(code);
        stop.half = half;
        stop.value = bad_type ? type : h.mode;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

const VcdiffCodeTable& DefaultVcdiffCodeTable() { return kDefaultTable; }

std::string VcdiffCodeString(const VcdiffCodes& codes) {
  std::string bytes(kVcdiffCodeTableBytes, '\0');
  for (std::size_t code = 0; code < codes.size(); ++code) {
    const VcdiffCodeEntry& entry = codes[code];
    const std::uint8_t arrays[] = {static_cast<std::uint8_t>(entry.first.type),
                                   static_cast<std::uint8_t>(entry.second.type),
                                   entry.first.size,
                                   entry.second.size,
                                   entry.first.mode,
                                   entry.second.mode};
    for (std::size_t array = 0; array < 6; ++array) {
      bytes[array * 256 + code] = static_cast<char>(arrays[array]);
    }
  }
  return bytes;
}

VcdiffTableRead ReadVcdiffCodeTable(std::string_view data) {
  VcdiffTableRead read;
  TableDelta delta{data, {}, {}, 0};
  if (data.size() > kMaxCodeTableData) {
    Fault(delta, VcdiffTableFault::kTooLong, 0);
  } else if (data.size() < 2) {
    Fault(delta, VcdiffTableFault::kCutShort, 0);
  } else {
    read.table.near_size = static_cast<std::uint8_t>(data[0]);
    read.table.same_size = static_cast<std::uint8_t>(data[1]);
    delta.target.reserve(kVcdiffCodeTableBytes);
    VcdiffAddressCache cache(kDefaultTable);
    Reader reader(data, 2, data.size());
    bool read_all = ReadDeltaHeader(delta, reader);
    while (read_all && reader.Left() > 0) read_all = ReadWindow(delta, reader, cache);
    if (read_all && delta.target.size() != kVcdiffCodeTableBytes) {
      delta.window = 0;
      delta.stop.written = delta.target.size();
      Fault(delta, VcdiffTableFault::kTableShort, data.size());
    } else if (read_all) {
      read.table.codes = CodesOf(delta.target);
      Validate(read.table, delta.stop);
    }
  }
  read.stop = delta.stop;
  return read;
}

void VcdiffAddressCache::UpdateSame(std::uint64_t address) {
  const auto slot = static_cast<std::size_t>(address % same_slots_);
  if (same_slots_ <= kDenseSlots) {
    dense_[slot] = address;
  } else {
    sparse_[slot] = {address, window_};
  }
}

void VcdiffAddressCache::Clear() {
  std::fill_n(near_.begin(), near_size_, 0);
  next_near_ = 0;
  if (same_slots_ <= kDenseSlots) std::fill_n(dense_.begin(), same_slots_, 0);
  ++window_;
}
