// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_VCDIFF_BYTES_H_
#define PATCHSIEVE_TESTS_SUPPORT_VCDIFF_BYTES_H_

// A VCDIFF encoder of the tests' own, with the default code table and its address cache,
// builders of hand-made VCDIFF files, and code tables of a patch's own with their encoding.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "big_endian_bytes.h"
#include "formats/vcdiff_walk.h"

#if PATCHSIEVE_WITH_LZMA
#include <lzma.h>
#endif

// value in base 128, most significant group first.
inline std::string VcdiffNumber(std::uint64_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7Fu));
  while ((value >>= 7) != 0)
    bytes.insert(bytes.begin(), static_cast<char>(0x80u | (value & 0x7Fu)));
  return bytes;
}

// The file's header: the magic bytes, the indicator and what it announces.
struct VcdiffHeadParts {
  std::optional<std::uint8_t> secondary_id = std::nullopt;
  std::optional<std::string> code_table = std::nullopt;
  std::optional<std::string> app_data = std::nullopt;
};

inline std::string VcdiffHead(const VcdiffHeadParts& parts = {}) {
  const unsigned indicator = (parts.secondary_id ? kVcdSecondary : 0) |
                             (parts.code_table ? kVcdCodeTable : 0) |
                             (parts.app_data ? kVcdAppHeader : 0);
  std::string head = std::string(kVcdiffHeader) + static_cast<char>(indicator);
  if (parts.secondary_id) head += static_cast<char>(*parts.secondary_id);
  if (parts.code_table) head += VcdiffNumber(parts.code_table->size()) + *parts.code_table;
  if (parts.app_data) head += VcdiffNumber(parts.app_data->size()) + *parts.app_data;
  return head;
}

struct VcdiffWindowParts {
  unsigned indicator = 0;  // the segment's bit, if any; the Adler-32's comes with adler32
  std::uint64_t segment_size = 0;
  std::uint64_t segment_position = 0;
  std::uint64_t target_size = 0;
  unsigned delta_indicator = 0;
  std::string data;
  std::string instructions;
  std::string addresses;
  std::optional<std::uint32_t> adler32 = std::nullopt;
};

// The delta encoding's bytes, whose length the window states before them.
inline std::string VcdiffDelta(const VcdiffWindowParts& w) {
  std::string delta = VcdiffNumber(w.target_size) + static_cast<char>(w.delta_indicator) +
                      VcdiffNumber(w.data.size()) + VcdiffNumber(w.instructions.size()) +
                      VcdiffNumber(w.addresses.size());
  if (w.adler32) delta += BigEndianBytes(*w.adler32, 4);
  return delta + w.data + w.instructions + w.addresses;
}

inline std::string VcdiffWindow(const VcdiffWindowParts& w) {
  std::string window(1, static_cast<char>(w.indicator | (w.adler32 ? kVcdAdler32 : 0)));
  if ((w.indicator & (kVcdSource | kVcdTarget)) != 0) {
    window += VcdiffNumber(w.segment_size) + VcdiffNumber(w.segment_position);
  }
  const std::string delta = VcdiffDelta(w);
  return window + VcdiffNumber(delta.size()) + delta;
}

// A window of 20 target bytes from a source segment of 10, whose data section is marked
// compressed, as a secondary compressor leaves it.
inline VcdiffWindowParts CompressedWindow() {
  VcdiffWindowParts window;
  window.indicator = kVcdSource;
  window.segment_size = 10;
  window.target_size = 20;
  window.delta_indicator = kVcdDataCompressed;
  window.data = "xyz";
  window.instructions = "\x02";
  return window;
}

inline std::uint32_t Adler32(std::string_view bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : bytes) {
    a = (a + static_cast<unsigned char>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

struct EncodedVcdiff {
  std::string patch;
  std::uint64_t adds = 0;
  std::uint64_t runs = 0;
  std::uint64_t copies = 0;
  std::array<std::uint64_t, 9> modes{};  // the copies by address mode
  std::uint64_t paired = 0;              // codes that hold two instructions
  std::vector<VcdiffWindowParts> windows;
};

namespace vcdiff_encoder {

struct Op {
  VcdiffInstructionType type = VcdiffInstructionType::kAdd;
  std::string bytes;  // an add's; a run's one byte
  std::uint64_t size = 0;
  std::uint8_t mode = 0;
  std::string address;  // a copy's, as its mode encodes it
};

// A copy's address in the cheapest of the modes, the cache updated as a decoder does.
struct Cache {
  std::array<std::uint64_t, 4> near{};
  std::array<std::uint64_t, 768> same{};
  std::size_t next = 0;

  void Encode(std::uint64_t address, std::uint64_t here, Op& copy) {
    copy.mode = 0;
    copy.address = VcdiffNumber(address);
    const auto consider = [&](std::uint8_t mode, std::string encoded) {
      if (encoded.size() < copy.address.size()) {
        copy.mode = mode;
        copy.address = std::move(encoded);
      }
    };
    consider(1, VcdiffNumber(here - address));
    for (std::uint8_t slot = 0; slot < 4; ++slot) {
      if (address >= near[slot])
        consider(static_cast<std::uint8_t>(2 + slot), VcdiffNumber(address - near[slot]));
    }
    if (same[address % 768] == address) {
      const std::uint64_t slot = address % 768;
      consider(static_cast<std::uint8_t>(6 + slot / 256),
               std::string(1, static_cast<char>(slot % 256)));
    }
    near[next] = address;
    next = (next + 1) % 4;
    same[address % 768] = address;
  }
};

// The instructions that make target, each copy from source followed by target so far.
inline std::vector<Op> Ops(std::string_view source, std::string_view target) {
  const std::string all = std::string(source) + std::string(target);
  std::unordered_map<std::string, std::vector<std::size_t>> seen;
  const auto remember = [&](std::size_t at) {
    if (at + 4 <= all.size()) seen[all.substr(at, 4)].push_back(at);
  };
  for (std::size_t at = 0; at + 4 <= source.size(); ++at) remember(at);
  std::vector<Op> ops;
  Cache cache;
  for (std::size_t p = 0; p < target.size();) {
    const std::size_t here = source.size() + p;
    std::size_t best = 0;
    std::size_t from = 0;
    const auto found = p + 4 <= target.size() ? seen.find(all.substr(here, 4)) : seen.end();
    if (found != seen.end()) {
      const std::vector<std::size_t>& starts = found->second;
      for (std::size_t i = starts.size() > 16 ? starts.size() - 16 : 0; i < starts.size(); ++i) {
        std::size_t length = 0;
        while (here + length < all.size() && all[starts[i] + length] == all[here + length])
          ++length;
        if (length > best) {
          best = length;
          from = starts[i];
        }
      }
    }
    std::size_t run = 1;
    while (p + run < target.size() && target[p + run] == target[p]) ++run;
    std::size_t step = 1;
    if (best >= 4 && best >= run) {
      Op copy{VcdiffInstructionType::kCopy, "", best, 0, ""};
      cache.Encode(from, here, copy);
      ops.push_back(copy);
      step = best;
    } else if (run >= 4) {
      ops.push_back({VcdiffInstructionType::kRun, std::string(1, target[p]), run, 0, ""});
      step = run;
    } else if (!ops.empty() && ops.back().type == VcdiffInstructionType::kAdd) {
      ops.back().bytes += target[p];
      ++ops.back().size;
    } else {
      ops.push_back({VcdiffInstructionType::kAdd, std::string(1, target[p]), 1, 0, ""});
    }
    for (std::size_t at = here; at < here + step; ++at) {
      if (at >= 3) remember(at - 3);
    }
    p += step;
  }
  return ops;
}

// The code of one instruction alone, its size after it where the code has none.
inline std::string Single(const Op& op) {
  switch (op.type) {
    case VcdiffInstructionType::kRun:
      return '\0' + VcdiffNumber(op.size);
    case VcdiffInstructionType::kAdd:
      if (op.size >= 1 && op.size <= 17) return std::string(1, static_cast<char>(1 + op.size));
      return '\x01' + VcdiffNumber(op.size);
    default: {
      const unsigned base = 19 + 16u * op.mode;
      if (op.size >= 4 && op.size <= 18)
        return std::string(1, static_cast<char>(base + op.size - 3));
      return static_cast<char>(base) + VcdiffNumber(op.size);
    }
  }
}

// The code of an add followed by a copy, or a copy followed by an add, where one holds them.
inline std::optional<char> Pair(const Op& first, const Op& second) {
  using Type = VcdiffInstructionType;
  if (first.type == Type::kAdd && second.type == Type::kCopy && first.size <= 4) {
    if (second.mode <= 5 && second.size >= 4 && second.size <= 6) {
      return static_cast<char>(163 + 12 * second.mode + 3 * (first.size - 1) + second.size - 4);
    }
    if (second.mode >= 6 && second.size == 4) {
      return static_cast<char>(235 + 4 * (second.mode - 6) + first.size - 1);
    }
  }
  if (first.type == Type::kCopy && second.type == Type::kAdd && first.size == 4 &&
      second.size == 1) {
    return static_cast<char>(247 + first.mode);
  }
  return std::nullopt;
}

}  // namespace vcdiff_encoder

// The patch from source to target in windows of window_size target bytes (the last may be
// smaller), each naming the whole source as its segment, with each window's Adler-32 where
// asked.
inline EncodedVcdiff EncodeVcdiff(std::string_view source, std::string_view target,
                                  std::size_t window_size, bool adler32 = false,
                                  const VcdiffHeadParts& head = {}) {
  using namespace vcdiff_encoder;
  EncodedVcdiff encoded;
  encoded.patch = VcdiffHead(head);
  for (std::size_t start = 0; start < target.size() || start == 0; start += window_size) {
    const std::string_view piece = target.substr(start, window_size);
    const std::vector<Op> ops = Ops(source, piece);
    VcdiffWindowParts window;
    window.indicator = source.empty() ? 0 : kVcdSource;
    window.segment_size = source.size();
    window.target_size = piece.size();
    if (adler32) window.adler32 = Adler32(piece);
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const std::optional<char> pair = i + 1 < ops.size() ? Pair(ops[i], ops[i + 1]) : std::nullopt;
      window.instructions += pair ? std::string(1, *pair) : Single(ops[i]);
      encoded.paired += pair ? 1 : 0;
      for (std::size_t j = i; j <= (pair ? i + 1 : i); ++j) {
        const Op& op = ops[j];
        window.data += op.bytes;
        window.addresses += op.address;
        if (op.type == VcdiffInstructionType::kCopy) ++encoded.modes[op.mode];
        ++(op.type == VcdiffInstructionType::kAdd   ? encoded.adds
           : op.type == VcdiffInstructionType::kRun ? encoded.runs
                                                    : encoded.copies);
      }
      if (pair) ++i;
    }
    encoded.patch += VcdiffWindow(window);
    encoded.windows.push_back(window);
    if (target.empty()) break;
  }
  return encoded;
}

#if PATCHSIEVE_WITH_LZMA
// bytes as one .xz stream, liblzma's, with the check asked for.
inline std::string XzStream(std::string_view bytes, lzma_check check = LZMA_CHECK_NONE) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&stream, 1, check) != LZMA_OK) throw std::runtime_error("no xz encoder");
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("xz encoding failed");
  return out;
}

// A section as xdelta3's LZMA secondary compressor leaves it: its size, then its stream.
inline std::string LzmaSection(std::string_view bytes) {
  return VcdiffNumber(bytes.size()) + XzStream(bytes);
}

// The stream with the dictionary its LZMA2 filter names made 64 MiB, its block header's CRC-32
// made again: a stream whose decoder needs more memory than it may have.
inline std::string WithLargeDictionary(std::string stream) {
  constexpr std::size_t kBlockHeader = 12;  // after the stream header
  const std::size_t size = (std::size_t{static_cast<unsigned char>(stream[kBlockHeader])} + 1) * 4;
  stream[kBlockHeader + 4] = 28;  // 2^(28 / 2 + 12)
  const std::uint32_t crc =
      lzma_crc32(reinterpret_cast<const std::uint8_t*>(stream.data() + kBlockHeader), size - 4, 0);
  for (std::size_t byte = 0; byte < 4; ++byte) {
    stream[kBlockHeader + size - 4 + byte] = static_cast<char>(crc >> (8 * byte));
  }
  return stream;
}

// The window with the sections the delta indicator's bits name compressed.
inline VcdiffWindowParts WithLzmaSections(VcdiffWindowParts window, unsigned sections) {
  window.delta_indicator = sections;
  if ((sections & kVcdDataCompressed) != 0) window.data = LzmaSection(window.data);
  if ((sections & kVcdInstructionsCompressed) != 0) {
    window.instructions = LzmaSection(window.instructions);
  }
  if ((sections & kVcdAddressesCompressed) != 0) window.addresses = LzmaSection(window.addresses);
  return window;
}

// The encoded patch again with those sections of every window compressed.
inline std::string WithLzmaSections(const EncodedVcdiff& encoded, unsigned sections) {
  std::string patch = VcdiffHead({kVcdiffLzma, std::nullopt, std::nullopt});
  for (const VcdiffWindowParts& window : encoded.windows) {
    patch += VcdiffWindow(WithLzmaSections(window, sections));
  }
  return patch;
}
#endif

// The default code table with the changes given, and the cache sizes given.
inline VcdiffCodeTable ChangedTable(
    std::uint8_t near_size, std::uint8_t same_size,
    const std::vector<std::pair<std::uint8_t, VcdiffCodeEntry>>& changes = {}) {
  VcdiffCodeTable table = DefaultVcdiffCodeTable();
  table.near_size = near_size;
  table.same_size = same_size;
  for (const auto& [code, entry] : changes) table.codes[code] = entry;
  return table;
}

// The code table data of table: its cache sizes, then its string as a patch from the default
// table's in windows of window_size bytes, the patch's header left out where asked.
inline std::string VcdiffTableData(const VcdiffCodeTable& table, std::size_t window_size = 1536,
                                   bool header = true) {
  const std::string delta = EncodeVcdiff(VcdiffCodeString(DefaultVcdiffCodeTable().codes),
                                         VcdiffCodeString(table.codes), window_size)
                                .patch;
  return std::string{static_cast<char>(table.near_size), static_cast<char>(table.same_size)} +
         (header ? delta : delta.substr(VcdiffHead().size()));
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_VCDIFF_BYTES_H_
