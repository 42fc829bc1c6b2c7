// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_VCDIFF_CODE_TABLE_H_
#define PATCHSIEVE_FORMATS_VCDIFF_CODE_TABLE_H_

// VCDIFF's code tables: what each of the 256 codes of an instructions section stands for, and
// the sizes of the address cache its copies count from. A patch may bring a table of its own
// in its header: the two cache sizes, a byte each, then a VCDIFF delta (its header optional)
// whose source is the default table as a string of 1536 bytes (the 256 first types, second
// types, first sizes, second sizes, first modes and second modes) and whose target is the new
// table as such a string. That delta is decoded with the default table and cache sizes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

enum class VcdiffInstructionType : std::uint8_t { kNoop, kAdd, kRun, kCopy };

struct VcdiffCodeHalf {
  VcdiffInstructionType type = VcdiffInstructionType::kNoop;
  std::uint8_t size = 0;  // 0: the size follows the code in the instructions section
  std::uint8_t mode = 0;

  bool operator==(const VcdiffCodeHalf&) const = default;
};

struct VcdiffCodeEntry {
  VcdiffCodeHalf first;
  VcdiffCodeHalf second;

  bool operator==(const VcdiffCodeEntry&) const = default;
};

using VcdiffCodes = std::array<VcdiffCodeEntry, 256>;

struct VcdiffCodeTable {
  VcdiffCodes codes{};
  std::uint8_t near_size = 4;  // the near cache's slots
  std::uint8_t same_size = 3;  // the same cache's blocks of 256 slots
};

inline constexpr std::size_t kVcdiffCodeTableBytes = 1536;
// A table's delta past this many bytes or windows is not read: a delta of 1536 bytes needs
// far fewer.
inline constexpr std::size_t kMaxCodeTableData = std::size_t{64} << 10;
inline constexpr std::uint64_t kMaxCodeTableWindows = 256;

const VcdiffCodeTable& DefaultVcdiffCodeTable();

// codes as the 1536-byte string of six arrays.
std::string VcdiffCodeString(const VcdiffCodes& codes);

// Why a table brought in a header is not one.
enum class VcdiffTableFault : std::uint8_t {
  kNone,
  kTooLong,              // its data pass kMaxCodeTableData
  kCutShort,             // the data end inside the cache sizes, the delta's header or a window
  kBadDeltaHeader,       // the delta's header has another version or a nonzero indicator
  kTooManyWindows,       // the delta has more than kMaxCodeTableWindows windows
  kBadWindowIndicator,   // unknown bits, or the segment both in the source and the target
  kCompressed,           // the window's delta indicator marks sections compressed
  kNumberTooLarge,       // a number needs more than 64 bits
  kDeltaLengthMismatch,  // the window's fields and sections do not fill its delta exactly
  kSegmentOutside,       // the segment reaches past the default table or the target written
  kPastTable,            // the windows' target sizes pass 1536 bytes
  kSectionOverrun,       // an instruction's size, data or address runs past its section
  kPastWindow,           // an instruction writes past its target window
  kCopyOutside,          // a copy reads from outside the segment and the window written so far
  kWindowMismatch,       // the instructions write less than the window or leave sections unused
  kTableShort,           // the windows write less than 1536 bytes
  kBadType,              // an entry's instruction type is past 3
  kBadMode,              // an entry's mode is not below 2 + near cache + same cache
};

// Where and why the read of a table stopped.
struct VcdiffTableStop {
  VcdiffTableFault fault = VcdiffTableFault::kNone;
  std::uint64_t at = 0;      // where in the data the fault lies
  std::uint64_t window = 0;  // the delta's window it lies in, from 1; 0 outside windows
  // kTableShort: the bytes written; kPastTable: the windows' sizes up to the one that passes,
  // at most 2^64 - 1.
  std::uint64_t written = 0;
  // kBadType, kBadMode: the entry, its half (1 or 2) and the type or mode it holds.
  std::uint8_t code = 0;
  std::uint8_t half = 0;
  std::uint8_t value = 0;

  bool operator==(const VcdiffTableStop&) const = default;
};

// A table read from a header's code table data, or why not.
struct VcdiffTableRead {
  VcdiffTableStop stop;
  VcdiffCodeTable table;
};

VcdiffTableRead ReadVcdiffCodeTable(std::string_view data);

// The addresses of the latest copies, which later copies' addresses may count from, for the
// cache sizes of a table. Its making and Clear cost no more than the default's: a same cache
// larger than the default's holds only the slots copies filled.
class VcdiffAddressCache {
 public:
  explicit VcdiffAddressCache(const VcdiffCodeTable& table)
      : near_size_(table.near_size), same_slots_(std::size_t{table.same_size} * 256) {}

  std::size_t NearSize() const { return near_size_; }

  // A copy's address from the number its mode encodes, for a mode below 2 + NearSize(), with
  // here the segment's size plus the target window's bytes written; none before 0 or past
  // 2^64 - 1.
  std::optional<std::uint64_t> Address(std::uint8_t mode, std::uint64_t here,
                                       std::uint64_t encoded) const {
    if (mode == 0) return encoded;
    if (mode == 1) return encoded <= here ? std::optional(here - encoded) : std::nullopt;
    const std::uint64_t base = near_[mode - 2];
    return encoded <= ~base ? std::optional(base + encoded) : std::nullopt;
  }

  // A copy's address from the byte its mode, 2 + NearSize() or more, encodes.
  std::uint64_t Same(std::uint8_t mode, unsigned char byte) const {
    const std::size_t slot = (mode - 2 - near_size_) * 256 + byte;
    if (same_slots_ <= kDenseSlots) return dense_[slot];
    const auto found = sparse_.find(slot);
    return found != sparse_.end() && found->second.window == window_ ? found->second.address : 0;
  }

  void Update(std::uint64_t address) {
    if (near_size_ != 0) {
      near_[next_near_] = address;
      if (++next_near_ == near_size_) next_near_ = 0;
    }
    // The default's size known when compiled, as a division by one known only at run time
    // would cost a copy more than the rest of its decode.
    if (same_slots_ == kDenseSlots) {
      dense_[address % kDenseSlots] = address;
    } else if (same_slots_ != 0) {
      UpdateSame(address);
    }
  }

  void Clear();

 private:
  static constexpr std::size_t kDenseSlots = std::size_t{3} * 256;
  // A slot counts only in the window its copy was in: older ones read as 0.
  struct SameSlot {
    std::uint64_t address = 0;
    std::uint64_t window = 0;
  };

  void UpdateSame(std::uint64_t address);

  std::size_t near_size_;
  std::size_t same_slots_;
  std::array<std::uint64_t, 255> near_{};
  std::array<std::uint64_t, kDenseSlots> dense_{};    // a same cache of the default's size or less
  std::unordered_map<std::size_t, SameSlot> sparse_;  // a larger one
  std::size_t next_near_ = 0;
  std::uint64_t window_ = 0;
};

#endif  // PATCHSIEVE_FORMATS_VCDIFF_CODE_TABLE_H_
