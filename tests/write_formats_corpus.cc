// SPDX-License-Identifier: MIT
// Writes the seeds of fuzz/formats_corpus/: IPS32, UPS and BPS patches made by the tests'
// encoders, alone, among other bytes, cut short, spoilt and followed by more.
//
//   build/release/tests/write_formats_corpus fuzz/formats_corpus

#include <string>
#include <utility>
#include <vector>

#include "bps_bytes.h"
#include "delta_bytes.h"
#include "ips32_bytes.h"
#include "named_files.h"
#include "ups_bytes.h"

namespace {

using namespace std::string_literals;

NamedFiles Seeds() {
  const std::string source = "The quick brown fox jumps over the lazy dog. 0123456789";
  const std::string target = "The quick red fox jumps over the lazy dog!!!!!!!! 0123 The quick";
  const std::string ups = EncodeUps(source, target);
  const std::string bps = EncodeBps(source, target);
  const std::string ips32 = Ips32Patch(Record32(0x01000000, "red") + RunLength32(0x30, 8, '!') +
                                       Record32(0x12345678, "EEOF"));
  const std::string inner = WithFooter(BpsHead(0, bps.size()) + TargetRead(bps), 1, 2);
  return {
      {"ups_patch", ups},
      {"ups_source_longer", EncodeUps(target + target, source)},
      {"ups_followed_by_more", ups + "UPS1\x80"s + ups},
      {"ups_cut_short", ups.substr(0, ups.size() - 1)},
      {"ups_hunk_past_larger_size", WithFooter(UpsHead(2, 3) + UpsHunk(1, "abcd"), 0, 0)},
      {"ups_skip_past_64_bits", WithFooter(UpsHead(9, 9) + std::string(11, '\0'), 0, 0)},
      {"bps_patch", bps},
      {"bps_metadata", WithFooter(BpsHead(6, 12, "<patch/>") + SourceRead(2) + TargetRead("XY") +
                                      SourceCopy(3, 3) + TargetCopy(5, 6),
                                  3, 4)},
      {"bps_inside_target_read", inner + bps},
      {"bps_cut_short", bps.substr(0, bps.size() - 1)},
      {"bps_copy_before_start", WithFooter(BpsHead(6, 4) + SourceCopy(4, -1), 0, 0)},
      {"bps_target_copy_ahead",
       WithFooter(BpsHead(0, 4) + TargetRead("a") + TargetCopy(3, 1), 0, 0)},
      {"bps_metadata_past_end", "BPS1\x80\x80"s + VarintBytes(100) + "meta"},
      {"ips32_patch", ips32},
      {"ips32_trailing", ips32 + "\0\0\1"s},
      {"ips32_cut_short", ips32.substr(0, ips32.size() - 2)},
      {"all_three_among_other_bytes",
       "\x07noise"s + ups + "IPS32\0"s + bps + "BPS1" + ips32 + "UPS1\x80"s + "tail"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return WriteNamedFiles(argc, argv, "write_formats_corpus", Seeds());
}
