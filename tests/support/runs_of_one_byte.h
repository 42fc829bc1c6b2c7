// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_RUNS_OF_ONE_BYTE_H_
#define PATCHSIEVE_TESTS_SUPPORT_RUNS_OF_ONE_BYTE_H_

// Inputs as disk images and memory dumps look to the IPS and IPS32 walks: long runs of zeros
// and of one other byte, many headers, record heads that enter the runs at every phase, and
// terminators among them.

#include <cstddef>
#include <random>
#include <string>

#include "big_endian_bytes.h"
#include "formats/record_format.h"

// At least size bytes; now and then a run of zeros longer than the walks' reach.
inline std::string RunsOfOneByte(std::mt19937& random, const RecordFormat& format,
                                 std::size_t size) {
  std::string image;
  while (image.size() < size) {
    switch (random() % 10) {
      case 0:
        // now and then a run longer than any record reaches
        image.append(random() % (random() % 16 == 0 ? 200000 : 400) + 1, '\0');
        break;
      case 1:
      case 2:
        image.append(random() % 64 + 1, '\0');
        break;
      case 3:
        image.append(random() % 700 + 1, "\x01\xFFP"[random() % 3]);
        break;
      case 4:
      case 5:
        image += format.header;
        break;
      case 6:
        image += BigEndianBytes(random() & 0xFFFFFF, static_cast<int>(format.offset_bytes)) +
                 BigEndianBytes(random() % 40 + 1, 2);
        break;
      case 7:
      case 8:
        image += format.terminator;
        break;
      default:
        image += static_cast<char>(random());
    }
  }
  return image;
}

// Eight bytes that read as run-length records from their first byte on and from their fourth
// on, each of count 256: a patch's run of them is what a patcher could write.
inline const std::string kRunOfCounts("\1\0\0\0\0\1\0\0", 8);

// Three IPS walks that enter one run of run-length records at different phases, followed by
// zeros_after zero bytes: A's record spans B's header, B's spans C's, and each ends in the run
// at 60 at its own phase (A at 60, B at 63, C at 76, in step with A). The run is 43 bytes of
// zeros, or of kRunOfCounts repeated (counts). Only B reaches the "EOF" at 103, after 6
// records; A and C read that "EOF" as the size of a record.
inline std::string WalksEnteringOneRun(std::size_t zeros_after, bool counts = false) {
  std::string bytes = "PATCH" + BigEndianBytes(1, 3) + BigEndianBytes(50, 2);
  bytes += "PATCH" + BigEndianBytes(2, 3) + BigEndianBytes(43, 2);
  bytes += "PATCH" + BigEndianBytes(3, 3) + BigEndianBytes(46, 2);
  std::string run;
  while (run.size() < 43) run += counts ? kRunOfCounts : std::string(8, '\0');
  bytes += std::string(60 - bytes.size(), '.') + run.substr(0, 43) + "EOF";
  return bytes + std::string(zeros_after, '\0');
}

#endif  // PATCHSIEVE_TESTS_SUPPORT_RUNS_OF_ONE_BYTE_H_
