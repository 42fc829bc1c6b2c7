// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_EXAMPLE_FILES_H_
#define PATCHSIEVE_TESTS_SUPPORT_EXAMPLE_FILES_H_

// The files that examples/ ships beside sample.bin for README.md's examples of the four
// formats, made by the tests' own encoders.

#include <string>

#include "bps_bytes.h"
#include "ips32_bytes.h"
#include "ips_encoder.h"
#include "named_files.h"
#include "ups_bytes.h"

// A line of an old game's text and the hack's own: the source and target of hack.ups and
// hack.bps, which keep some words where they are and move others.
inline const std::string kExampleSource = "Welcome to the castle, brave knight";
inline const std::string kExampleTarget = "Welcome, brave knight, to the palace";

// By name: hack.ips (the patch inside sample.bin: "ABC" at 0x000100), hack32.ips, hack.ups,
// hack.bps, hack-cut.ups (hack.ups less its last byte), hack-bad.bps (hack.bps with a byte that
// a target read writes changed) and mixed.bin (the four patches among zero bytes).
inline NamedFiles ExampleFiles() {
  const std::string ips = EncodeIps(std::string(0x103, '\0'), std::string(0x100, '\0') + "ABC");
  const std::string ips32 =
      Ips32Patch(Record32(0x01000000, "red") + RunLength32(0x01000010, 512, '!'));
  const std::string ups = EncodeUps(kExampleSource, kExampleTarget);
  const std::string bps = EncodeBps(kExampleSource, kExampleTarget);
  std::string bad_bps = bps;
  // The target's last word is in no part of the source: a target read writes it.
  bad_bps[bad_bps.find("palace")] ^= 0x20;
  const std::string gap(16, '\0');
  return {
      {"hack.ips", ips},
      {"hack32.ips", ips32},
      {"hack.ups", ups},
      {"hack.bps", bps},
      {"hack-cut.ups", ups.substr(0, ups.size() - 1)},
      {"hack-bad.bps", bad_bps},
      {"mixed.bin", gap + ips + gap + ips32 + gap + ups + gap + bps + gap},
  };
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_EXAMPLE_FILES_H_
