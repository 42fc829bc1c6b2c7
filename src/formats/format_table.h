// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_FORMAT_TABLE_H_
#define PATCHSIEVE_FORMATS_FORMAT_TABLE_H_

// One row for each patch format, in the order of PatchFormat: what names it, how a whole file
// is checked, how a patch inside an input is found from its header, and how the copy of one
// found is checked as it is written. The runs know a format only through its row and through
// the values below, which hold each format's own details.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "carve/markers.h"
#include "formats/aps_walk.h"
#include "formats/bps_walk.h"
#include "formats/copy_check.h"
#include "formats/ebp_walk.h"
#include "formats/input_bytes.h"
#include "formats/patch_format.h"
#include "formats/ppf_walk.h"
#include "formats/record_format.h"
#include "formats/record_walk.h"
#include "formats/rup_walk.h"
#include "formats/ups_walk.h"
#include "formats/vcdiff_walk.h"

// A whole file read as a patch of one format: that format's check.
using FileDetails = std::variant<RecordsCheck, UpsCheck, BpsCheck, RupCheck, PpfCheck, ApsCheck,
                                 VcdiffCheck, EbpCheck>;

// What the walk of an IPS or IPS32 patch found inside an input says of it.
struct FoundRecords {
  Offset terminator = 0;
  std::uint64_t records = 0;  // before the terminator
  // Records that go back to a lower offset, run-length records of count 0.
  std::uint64_t going_back = 0;
  std::uint64_t empty_runs = 0;
  // IPS: the truncation size after "EOF", counted in the patch's length; or the 3 bytes after
  // "EOF" that could be one, left out of it.
  std::optional<std::uint32_t> truncation_size;
  std::optional<std::uint32_t> possible_truncation_size;

  bool operator==(const FoundRecords&) const = default;
};

// What a walk found, held apart where it is large (texts, lists of files), so that the many
// lines that may wait to be reported stay small; compared by what it holds.
template <typename Found>
class Boxed {
 public:
  Boxed() : found_(std::make_shared<const Found>()) {}
  Boxed(Found found) : found_(std::make_shared<const Found>(std::move(found))) {}  // NOLINT
  const Found& operator*() const { return *found_; }
  const Found* operator->() const { return found_.get(); }
  bool operator==(const Boxed& other) const { return *found_ == *other.found_; }

 private:
  std::shared_ptr<const Found> found_;
};

// An EBP patch found inside an input: its records, and its metadata from metadata to read.at.
struct EbpFound {
  FoundRecords records;
  Offset metadata = 0;
  JsonObjectRead read;

  bool operator==(const EbpFound&) const = default;
};

// A patch found inside an input, in its format's own terms (what its walk's FoundIn gives);
// for a damaged one, the details its walk read before it stopped.
using FoundDetails =
    std::variant<FoundRecords, UpsFound, BpsFound, Boxed<RupFound>, Boxed<PpfFound>,
                 Boxed<ApsFound>, Boxed<VcdiffFound>, Boxed<EbpFound>>;

template <typename T, typename Variant>
inline constexpr bool kIsAlternative = false;
template <typename T, typename... Alternatives>
inline constexpr bool kIsAlternative<T, std::variant<Alternatives...>> =
    (std::is_same_v<T, Alternatives> || ...);

// The Found of one format that details hold, boxed or not.
template <typename Found>
const Found& FoundAs(const FoundDetails& details) {
  if constexpr (kIsAlternative<Found, FoundDetails>) {
    return std::get<Found>(details);
  } else {
    return *std::get<Boxed<Found>>(details);
  }
}

// Why the walk from a header found no patch, each position counted in the input.
using FoundDamage =
    std::variant<RecordsDamage, UpsCheck, BpsCheck, RupCheck, PpfCheck, ApsCheck, VcdiffCheck>;

// The walk from one header of a format walked a header at a time.
struct HeaderWalk {
  std::optional<std::uint64_t> end;  // just past the patch found, if any
  FoundDetails details;
  FoundDamage damage;  // where none is found
};

struct FormatRow {
  PatchFormat format;
  std::string_view header;
  std::string_view name;       // in JSON and in the words
  std::string_view extension;  // of the file a patch found is written to
  std::string_view unit;       // what a found patch's line counts: records, hunks, actions
  std::uint64_t (*units)(const FoundDetails& details);  // how many of them
  // The check of a whole file, which may read it through two windows at once.
  FileDetails (*check)(InputBytes& file, InputBytes& second);
  // Formats of records, whose walks from every header go through one sweep of them all; the
  // others are walked from each header alone. A format that shares another's header (EBP,
  // IPS's) has that one's records: its patches come out of that format's sweep.
  const RecordFormat* records;
  HeaderWalk (*walk)(InputBytes& input, Offset header);
  // What the bytes of a patch found at start must hold while they are copied.
  std::unique_ptr<CopyCheck> (*copy_check)(Offset start, std::uint64_t length,
                                           const FoundDetails& details);
};

// The entries of the rows: each format's walker, as the table calls it.
template <const RecordFormat& kRecords>
FileDetails CheckRecordsFile(InputBytes& file, InputBytes& second) {
  return CheckRecords(kRecords, file, second);
}
// IPS and EBP share a header: a file's check is EBP's where metadata follows the records.
template <const RecordFormat& kRecords>
FileDetails CheckRecordsOrEbpFile(InputBytes& file, InputBytes& second) {
  RecordsCheck ips = CheckRecords(kRecords, file, second);
  if (std::optional<EbpCheck> ebp = CheckEbp(ips, file, second)) return *std::move(ebp);
  return ips;
}
template <auto kCheck>
FileDetails CheckFile(InputBytes& file, InputBytes&) {
  return kCheck(file);
}
// The walk from a header, kWalk's, and what FoundIn finds in it.
template <auto kWalk>
HeaderWalk WalkHeader(InputBytes& input, Offset header) {
  const auto walk = kWalk(input, header);
  HeaderWalk result;
  if (const auto found = FoundIn(walk)) {
    result.end = found->end;
    result.details = *found;
  } else {
    typename decltype(FoundIn(walk))::value_type read{};
    read.details = walk.details;
    result.details = read;
    result.damage = walk;
  }
  return result;
}
template <typename Found, auto kCopyCheck>
std::unique_ptr<CopyCheck> CopyOf(Offset start, std::uint64_t, const FoundDetails& details) {
  return kCopyCheck(FoundAs<Found>(details), start);
}
template <const RecordFormat& kRecords>
std::unique_ptr<CopyCheck> RecordsCopy(Offset start, std::uint64_t, const FoundDetails& details) {
  const auto& found = std::get<FoundRecords>(details);
  return RecordsCopyCheck(kRecords, found.terminator - start, found.truncation_size);
}
// A patch whose details hold a footer, whose last 4 bytes are its own checksum.
template <typename Found>
std::unique_ptr<CopyCheck> ChecksumCopy(Offset, std::uint64_t length, const FoundDetails& details) {
  return ChecksumCopyCheck(length, std::get<Found>(details).details.footer.patch_crc);
}

inline constexpr std::array<FormatRow, kFormatCount> kFormatRows = {{
    {PatchFormat::kIps, kIpsHeader, "IPS", ".ips", "record",
     [](const FoundDetails& found) { return std::get<FoundRecords>(found).records; },
     CheckRecordsOrEbpFile<kIpsRecords>, &kIpsRecords, nullptr, RecordsCopy<kIpsRecords>},
    {PatchFormat::kIps32, kIps32Header, "IPS32", ".ips", "record",
     [](const FoundDetails& found) { return std::get<FoundRecords>(found).records; },
     CheckRecordsFile<kIps32Records>, &kIps32Records, nullptr, RecordsCopy<kIps32Records>},
    {PatchFormat::kUps, kUpsHeader, "UPS", ".ups", "hunk",
     [](const FoundDetails& found) { return std::get<UpsFound>(found).details.hunks; },
     CheckFile<CheckUps>, nullptr, WalkHeader<WalkUpsAt>, ChecksumCopy<UpsFound>},
    {PatchFormat::kBps, kBpsHeader, "BPS", ".bps", "action",
     [](const FoundDetails& found) { return std::get<BpsFound>(found).details.AllActions(); },
     CheckFile<CheckBps>, nullptr, WalkHeader<WalkBpsAt>, ChecksumCopy<BpsFound>},
    {PatchFormat::kRup, kRupHeader, "RUP", ".rup", "XOR record",
     [](const FoundDetails& found) { return FoundAs<RupFound>(found).details.xor_records; },
     CheckFile<CheckRup>, nullptr, WalkHeader<WalkRupAt>, CopyOf<RupFound, RupCopyCheck>},
    {PatchFormat::kPpf, kPpfHeader, "PPF", ".ppf", "record",
     [](const FoundDetails& found) { return FoundAs<PpfFound>(found).details.records; },
     CheckFile<CheckPpf>, nullptr, WalkHeader<WalkPpfAt>, CopyOf<PpfFound, PpfCopyCheck>},
    {PatchFormat::kAps, kApsHeader, "APS", ".aps", "record",
     [](const FoundDetails& found) {
       const ApsDetails& details = FoundAs<ApsFound>(found).details;
       return details.records + details.blocks;
     },
     CheckFile<CheckAps>, nullptr, WalkHeader<WalkApsAt>, CopyOf<ApsFound, ApsCopyCheck>},
    {PatchFormat::kVcdiff, kVcdiffHeader, "VCDIFF", ".xdelta", "window",
     [](const FoundDetails& found) { return FoundAs<VcdiffFound>(found).details.windows; },
     CheckFile<CheckVcdiff>, nullptr, WalkHeader<WalkVcdiffAt>,
     CopyOf<VcdiffFound, VcdiffCopyCheck>},
    {PatchFormat::kEbp, kIpsHeader, "EBP", ".ebp", "record",
     [](const FoundDetails& found) { return FoundAs<EbpFound>(found).records.records; },
     CheckRecordsOrEbpFile<kIpsRecords>, &kIpsRecords, nullptr, CopyOf<EbpFound, EbpCopyCheck>},
}};

constexpr const FormatRow& RowOf(PatchFormat format) {
  return kFormatRows[static_cast<std::size_t>(format)];
}

// Whether the row's format is found by a sweep of its own records, not another format's.
constexpr bool SweepsOwnRecords(const FormatRow& row) {
  return row.records && row.records->format == row.format;
}

// Every row in its format's place. (That each is walked one way or the other is a test's:
// the sanitizers' builds cannot compare the rows' pointers at compile time.)
static_assert([] {
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kFormatRows[i].format) != i) return false;
  }
  return true;
}());

// Each format's header, in the order of PatchFormat: what the scan for headers looks for.
inline constexpr std::array<std::string_view, kFormatCount> kHeaders = [] {
  std::array<std::string_view, kFormatCount> headers{};
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) headers[i] = kFormatRows[i].header;
  return headers;
}();

inline constexpr std::size_t kLongestHeader = [] {
  std::size_t longest = 0;
  for (std::string_view header : kHeaders)
    longest = header.size() > longest ? header.size() : longest;
  return longest;
}();

// The format whose header bytes open with, if any.
constexpr std::optional<PatchFormat> FormatByHeader(std::string_view bytes) {
  for (const FormatRow& row : kFormatRows) {
    if (bytes.starts_with(row.header)) return row.format;
  }
  return std::nullopt;
}

// Whether a file's check says it is a patch.
bool CheckSaysPatch(const FileDetails& details);

// The format of a file that opens with the header of opened, as its check tells: another
// where that one shares the header.
PatchFormat FormatChecked(PatchFormat opened, const FileDetails& details);

#endif  // PATCHSIEVE_FORMATS_FORMAT_TABLE_H_
