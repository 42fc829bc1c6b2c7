// SPDX-License-Identifier: MIT
// Writes the seeds of fuzz/formats_corpus/: IPS32, UPS, BPS, RUP and PPF patches, a VCDIFF
// patch in a code table of its own and VCDIFF patches with LZMA sections made by the tests'
// encoders, and EBP metadata, alone, among other bytes, cut short, spoilt and followed by more.
//
//   build/release/tests/write_formats_corpus fuzz/formats_corpus

#include <string>
#include <utility>
#include <vector>

#include "bps_bytes.h"
#include "delta_bytes.h"
#include "ips32_bytes.h"
#include "named_files.h"
#include "ppf_bytes.h"
#include "rup_bytes.h"
#include "ups_bytes.h"
#include "vcdiff_bytes.h"

namespace {

using namespace std::string_literals;

NamedFiles Seeds() {
  const std::string source = "The quick brown fox jumps over the lazy dog. 0123456789";
  const std::string target = "The quick red fox jumps over the lazy dog!!!!!!!! 0123 The quick";
  const std::string ups = EncodeUps(source, target);
  const std::string bps = EncodeBps(source, target);
  const std::string ips32 = Ips32Patch(Record32(0x01000000, "red") + RunLength32(0x30, 8, '!') +
                                       Record32(0x12345678, "EEOF"));
  const std::string rup = EncodeRup({0, "Ann", "1.0", "Title", "", "", "20061231", "", ""},
                                    {{"", source, target}, {"second", target, source}});
  const std::string inner = WithFooter(BpsHead(0, bps.size()) + TargetRead(bps), 1, 2);
  PpfDetails ppf_head;
  ppf_head.description = "seed";
  const auto ppf = [&](int version, bool block_check, bool undo) {
    ppf_head.version = version;
    ppf_head.image_size = static_cast<std::uint32_t>(source.size());
    ppf_head.block_check = block_check;
    ppf_head.undo = undo;
    const std::string same_size = target.substr(0, source.size());
    return version == 1 ? EncodePpf(ppf_head, source, same_size)
                        : EncodePpf(ppf_head, source, same_size, "file_id.diz");
  };
  const std::string ppf3 = ppf(3, false, true);
  // A VCDIFF window whose one code is an add of 3 in the table the header brings, a delta of
  // two windows from the default table.
  VcdiffWindowParts add_in_own_code;
  add_in_own_code.target_size = 3;
  add_in_own_code.data = "abc";
  add_in_own_code.instructions = std::string(1, '\0');
  const std::string own_table =
      VcdiffTableData(ChangedTable(8, 1, {{0, {{VcdiffInstructionType::kAdd, 3, 0}, {}}}}), 700);
  const std::string vcdiff_own_table =
      VcdiffHead({std::nullopt, own_table, std::nullopt}) + VcdiffWindow(add_in_own_code);
  NamedFiles seeds = {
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
      {"rup_patch", rup},
      {"rup_followed_by_more", rup + "NINJA2" + rup},
      {"rup_cut_short", rup.substr(0, rup.size() - 1)},
      {"rup_xor_past_larger_size",
       rup.substr(0, 2048) + RupOpen(RupFile{}) + RupXor(0, "a") + '\0'},
      {"ppf1_patch", ppf(1, false, false)},
      {"ppf2_patch", ppf(2, false, false)},
      {"ppf3_patch_block_check", ppf(3, true, false)},
      {"ppf3_patch_undo", ppf3},
      {"ppf3_cut_short", ppf3.substr(0, ppf3.size() - 3)},
      {"ppf3_followed_by_more", ppf3 + PpfRecord(3, 2, "ab", "cd") + ppf3},
      {"ebp_metadata", R"({"title":"a \"}\" EOF","n":[1,-2.5e3,{"x":null}],"u":"\ud83d\ude00"})"},
      {"ebp_metadata_after_eof", "PATCH\0\0\x10\0\1xEOF{\"a\":[true,false]}EOF{\"b\":\"\\u12"s},
      {"vcdiff_own_code_table", vcdiff_own_table},
      // A GBA header alone, whose source size makes it read "APS10": a whole file's patch, and
      // none inside a dump, where the N64 reading's reason is given.
      {"aps_gba_header_alone_reads_aps10", "APS10\0\"a\x16"s + "0\xE0}"},
      {"all_three_among_other_bytes",
       "\x07noise"s + ups + "IPS32\0"s + bps + "BPS1" + ips32 + "UPS1\x80"s + "tail"},
  };
#if PATCHSIEVE_WITH_LZMA
  const EncodedVcdiff vcdiff = EncodeVcdiff(source, target, 40);
  const std::string lzma = WithLzmaSections(vcdiff, 7);
  VcdiffWindowParts sized = WithLzmaSections(vcdiff.windows[0], kVcdInstructionsCompressed);
  sized.instructions[0] = static_cast<char>(sized.instructions[0] + 1);
  seeds.emplace_back("vcdiff_lzma_patch", lzma);
  seeds.emplace_back("vcdiff_lzma_cut_short", lzma.substr(0, lzma.size() - 5));
  seeds.emplace_back("vcdiff_lzma_size_too_large",
                     VcdiffHead({kVcdiffLzma, std::nullopt, std::nullopt}) + VcdiffWindow(sized));
#endif
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  return WriteNamedFiles(argc, argv, "write_formats_corpus", Seeds());
}
