// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_WORDS_H_
#define PATCHSIEVE_CLI_WORDS_H_

// The small phrases every format's words are made of.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"
#include "cli/json_object.h"
#include "formats/patch_footer.h"
#include "formats/walk_stop.h"

// "1 byte", "12 bytes", from the count's decimal digits.
std::string Counted(std::string digits, std::string_view thing);
// "1 record", "2 records"
std::string Count(std::uint64_t count, std::string_view thing);
// "0x00ABCD": target offsets as six hexadecimal digits (IPS), or eight (IPS32).
std::string Hex(std::uint32_t value, int digits = 6);
// A CRC-32 as "0x" and eight hexadecimal digits.
std::string Crc(std::uint32_t crc);
// "byte 7", counted from 1 as users count bytes.
std::string AtByte(Offset offset);
// "1 more byte", "2 more bytes"
std::string MoreBytes(std::uint64_t count);
// "the patch that ends at byte E is followed by N more bytes": a file that holds a whole patch
// and more.
std::string PatchFollowedBy(std::uint64_t end, std::uint64_t trailing);
// "1 byte follows", "2 bytes follow"
std::string Follow(std::uint64_t count);

// "a, b or c": items joined as a list is in words.
std::string ListedInWords(const std::vector<std::string>& items);

// text in double quotes, as a patch holds it: quotes and backslashes escaped, and control
// characters and bytes that are not UTF-8 shown as "\xNN", so that a patch's bytes cannot
// steer the terminal they are shown on.
std::string Quoted(std::string_view text);
// text that is already in quotes where it needs them, a JSON value's text: shown as Quoted
// shows it, quotes and backslashes as they are.
std::string Shown(std::string_view text);

// What a patch with a footer applies to and makes: the sizes and checksums that find the files.
std::string SourceAndTarget(std::uint64_t source_size, std::uint64_t target_size,
                            const PatchFooter& footer);
// The same as JSON fields.
void AddSourceAndTarget(JsonObject& object, std::uint64_t source_size, std::uint64_t target_size,
                        const PatchFooter& footer);

// Where the walk of a patch made of variable-length numbers stopped: "<part> at byte N needs
// more than 64 bits at byte M", "<part> at byte N runs past the end of the file at byte S".
std::string TooLarge(const WalkStop& stop);
std::string CutShort(const WalkStop& stop, std::uint64_t file_size);
// The 12-byte footer of such a patch: its parts end too close to the end, or its own
// checksum, stored at footer + 8, is not what its bytes give.
std::string TooFewForFooter(std::string_view parts, std::uint64_t end, std::uint64_t file_size);
std::string ChecksumDiffers(std::uint64_t footer, std::uint32_t stored, std::uint32_t computed);

#endif  // PATCHSIEVE_CLI_WORDS_H_
