// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_FORMATS_EBP_WALK_H_
#define PATCHSIEVE_FORMATS_EBP_WALK_H_

// EBP patches: an IPS patch without a truncation size whose "EOF" is followed by its metadata,
// one JSON object (formats/ebp_metadata.h). They open with IPS's header, so the scan finds them
// as IPS and IPS's checks and walks tell them apart.

#include <cstdint>
#include <memory>
#include <optional>

#include "carve/patch_candidate.h"
#include "formats/copy_check.h"
#include "formats/ebp_metadata.h"
#include "formats/input_bytes.h"
#include "formats/record_walk.h"

enum class EbpVerdict {
  kPatch,
  kNoHeader,  // as every format's check has; an EBP check comes only after IPS's header
  kBadMetadata,
  kTrailingBytes,  // after the object
  kRecords,        // the records are no patch, as IPS's check says
};

struct EbpCheck {
  EbpVerdict verdict = EbpVerdict::kNoHeader;
  RecordsCheck records;  // IPS's check with the object taken as the patch's own
  Offset metadata = 0;   // where the object starts
  JsonObjectRead read;   // the object, its offsets counted in the file
  std::uint64_t file_size = 0;
};

// The check of a file after IPS's: an EBP's where ips finds bytes after the terminator that
// open with "{"; none where IPS's check stands.
std::optional<EbpCheck> CheckEbp(const RecordsCheck& ips, InputBytes& file, InputBytes& second);

// The metadata that follows the "EOF" at terminator in input, where a JSON object does.
std::optional<JsonObjectRead> MetadataAfter(InputBytes& input, Offset terminator);

struct EbpFound;

// The records walked again up to the terminator, then the object read again to the same end.
std::unique_ptr<CopyCheck> EbpCopyCheck(const EbpFound& found, Offset start);

#endif  // PATCHSIEVE_FORMATS_EBP_WALK_H_
