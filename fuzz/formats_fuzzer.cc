// SPDX-License-Identifier: MIT
// Fuzzer for the UPS, BPS, RUP, APS, PPF and VCDIFF walkers and EBP's metadata. On any bytes they
// must not crash or read outside the input; read in small pieces they must come to the same results
// as read whole; the find from offset 0 must agree with the whole-file check; and whatever a find
// from any header reports must end within the input and be, checked alone, a patch with the
// same details, whose copy check (RUP, APS, PPF) takes its bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "formats/aps_walk.h"
#include "formats/bps_walk.h"
#include "formats/ebp_metadata.h"
#include "formats/input_bytes.h"
#include "formats/ppf_walk.h"
#include "formats/rup_walk.h"
#include "formats/ups_walk.h"
#include "formats/vcdiff_walk.h"

namespace {

// The message is the only sign of which rule broke, so each call names its format; the abort is
// what makes the fuzzer keep the input.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "formats_fuzzer: %s\n", what);
  std::abort();
}

// The bytes in memory, handed out at most piece bytes a read; every read is checked against
// what InputBytes allows a walker to ask.
class PieceBytes final : public InputBytes {
 public:
  PieceBytes(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::string_view Read(std::uint64_t offset, std::size_t length) override {
    // An offset equal to the size is allowed and gives an empty view, which is how a walker meets
    // the end. One past that would make substr throw.
    Require(offset <= bytes_.size(), "a read starts past the input");
    Require(length <= kMaxInputRead, "a read asks for more than kMaxInputRead bytes");
    // A read may come back shorter than asked with more input still to come, so a walker has to go
    // on asking from where the bytes stopped. As piece_ is at least 1 here, a read of some length
    // is empty only at the end of the input.
    return bytes_.substr(static_cast<std::size_t>(offset), std::min(length, piece_));
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

// As a piece size this never shortens a read, since Read refuses lengths above it.
constexpr std::size_t kWhole = kMaxInputRead;

// A walk of bytes read whole, after requiring that reading them in pieces gives the same.
template <typename Walk>
auto InBothWays(std::string_view bytes, std::size_t piece, Walk walk) {
  // Each walk gets a reader of its own, and the walk is called twice, so it must carry no state
  // from one call to the next. The results are compared whole with ==, so stops, ends and details
  // must match as well as the verdict.
  PieceBytes whole(bytes, kWhole);
  PieceBytes pieces(bytes, piece);
  auto result = walk(whole);
  Require(walk(pieces) == result, "reading in pieces changes a result");
  return result;
}

// The offsets of header in image, at most 64 of them, so that inputs dense with headers
// stay quick.
template <typename Each>
void ForEachHeader(std::string_view image, std::string_view header, Each each) {
  // The search resumes one byte after each match, so overlapping matches are visited too. A return
  // inside each ends the turn of that header alone; the callers rely on this to skip headers where
  // nothing is found.
  std::size_t count = 0;
  for (std::size_t at = image.find(header); at != std::string_view::npos && count < 64;
       at = image.find(header, at + 1), ++count) {
    each(at);
  }
}

void FuzzUps(std::string_view image, std::size_t piece) {
  const UpsCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckUps(bytes); });
  Require(check.file_size == image.size(), "UPS: file size misreported");
  // These requirements are implications written as "not A, or B": here, a verdict of kNoHeader
  // implies that the image does not start with the header.
  Require(check.verdict != UpsVerdict::kNoHeader || !image.starts_with(kUpsHeader),
          "UPS: header missed");
  // Equal to the size is allowed, for a walk that ran out of bytes stops right at the end.
  Require(check.stop.at <= image.size() && check.hunks_end <= image.size(),
          "UPS: a stop past the file");
  Require(check.verdict != UpsVerdict::kPatch || check.end == image.size(),
          "UPS: a patch that does not end with the file");
  // At least one byte must be left over, and the count must reach the end exactly: in a file of
  // 100 bytes with the patch ending at 90, trailing is 10.
  Require(check.verdict != UpsVerdict::kTrailingBytes ||
              (check.end < image.size() && check.end + check.trailing == image.size()),
          "UPS: trailing bytes miscounted");
  ForEachHeader(image, kUpsHeader, [&](std::size_t header) {
    const std::optional<UpsFound> found =
        InBothWays(image, piece, [header](InputBytes& bytes) { return FindUps(bytes, header); });
    if (header == 0) {
      // The whole file is a patch or a patch followed by more: the find ends at the first.
      const bool patch_first =
          check.verdict == UpsVerdict::kTrailingBytes ||
          (check.verdict == UpsVerdict::kPatch && found && found->end == image.size());
      // Whether something is found must match the verdict in both directions. This also has to
      // come before the next requirement, which dereferences found when there are trailing bytes.
      Require(found.has_value() == (check.verdict == UpsVerdict::kPatch ||
                                    check.verdict == UpsVerdict::kTrailingBytes),
              "UPS: the find from 0 disagrees with the check");
      // If the check takes all 60 bytes as a patch but the find ends at 40, the two are not
      // compared: a shorter patch at the start is a fair answer, and the check of those 40 bytes
      // alone judges it.
      Require(!patch_first || (found->end == check.end && found->details == check.details),
              "UPS: the find from 0 ends elsewhere than the check");
    }
    if (!found) return;
    // An end after the header keeps the subtraction below from wrapping round, and gives a slice
    // that is not empty.
    Require(found->end > header && found->end <= image.size(), "UPS: a find ends outside");
    // The slice puts the patch at offset 0: a find from 30 to 75 is checked again as a file of 45
    // bytes. Equal details then show that they do not depend on where the patch lies or on what
    // surrounds it.
    const UpsCheck alone = InBothWays(image.substr(header, found->end - header), piece,
                                      [](InputBytes& bytes) { return CheckUps(bytes); });
    Require(alone.verdict == UpsVerdict::kPatch && alone.details == found->details,
            "UPS: what a find reports is no patch alone");
  });
}

void FuzzBps(std::string_view image, std::size_t piece) {
  const BpsCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckBps(bytes); });
  Require(check.file_size == image.size(), "BPS: file size misreported");
  Require(check.verdict != BpsVerdict::kNoHeader || !image.starts_with(kBpsHeader),
          "BPS: header missed");
  Require(check.stop.at <= image.size() && check.actions_end <= image.size(),
          "BPS: a stop past the file");
  Require(check.verdict != BpsVerdict::kPatch || check.end == image.size(),
          "BPS: a patch that does not end with the file");
  Require(check.verdict != BpsVerdict::kTrailingBytes ||
              (check.end < image.size() && check.end + check.trailing == image.size()),
          "BPS: trailing bytes miscounted");
  ForEachHeader(image, kBpsHeader, [&](std::size_t header) {
    const std::optional<BpsFound> found =
        InBothWays(image, piece, [header](InputBytes& bytes) { return FindBps(bytes, header); });
    if (header == 0) {
      const bool patch =
          check.verdict == BpsVerdict::kPatch || check.verdict == BpsVerdict::kTrailingBytes;
      // Stricter than for UPS: a find from 0 must end where the check does for kPatch too, with no
      // allowance for a shorter patch at the start.
      Require(found.has_value() == patch, "BPS: the find from 0 disagrees with the check");
      Require(!patch || (found->end == check.end && found->details == check.details),
              "BPS: the find from 0 ends elsewhere than the check");
    }
    if (!found) return;
    Require(found->end > header && found->end <= image.size(), "BPS: a find ends outside");
    const BpsCheck alone = InBothWays(image.substr(header, found->end - header), piece,
                                      [](InputBytes& bytes) { return CheckBps(bytes); });
    Require(alone.verdict == BpsVerdict::kPatch && alone.details == found->details,
            "BPS: what a find reports is no patch alone");
  });
}

void FuzzRup(std::string_view image, std::size_t piece) {
  const RupCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckRup(bytes); });
  Require(check.file_size == image.size(), "RUP: file size misreported");
  Require(check.verdict != RupVerdict::kNoHeader || !image.starts_with(kRupHeader),
          "RUP: header missed");
  Require(check.stop.at <= image.size(), "RUP: a stop past the file");
  Require(check.verdict != RupVerdict::kPatch || check.end == image.size(),
          "RUP: a patch that does not end with the file");
  Require(check.verdict != RupVerdict::kTrailingBytes ||
              (check.end < image.size() && check.end + check.trailing == image.size()),
          "RUP: trailing bytes miscounted");
  ForEachHeader(image, kRupHeader, [&](std::size_t header) {
    // The walk returns the same type as the whole-file check, and FoundIn turns it into a patch or
    // nothing. Its stop and end must lie within the image even when nothing is found, so they are
    // tested before that.
    const RupCheck walk =
        InBothWays(image, piece, [header](InputBytes& bytes) { return WalkRupAt(bytes, header); });
    Require(walk.stop.at <= image.size() && walk.end <= image.size(), "RUP: a walk stops outside");
    const std::optional<RupFound> found = FoundIn(walk);
    if (header == 0) {
      const bool patch =
          check.verdict == RupVerdict::kPatch || check.verdict == RupVerdict::kTrailingBytes;
      Require(found.has_value() == patch, "RUP: the walk from 0 disagrees with the check");
      Require(!patch || (found->end == check.end && found->details == check.details),
              "RUP: the walk from 0 ends elsewhere than the check");
    }
    if (!found) return;
    Require(found->end > header, "RUP: a walk ends before its header");
    const std::string_view patch = image.substr(header, found->end - header);
    const RupCheck alone =
        InBothWays(patch, piece, [](InputBytes& bytes) { return CheckRup(bytes); });
    Require(alone.verdict == RupVerdict::kPatch && alone.details == found->details,
            "RUP: what a walk reports is no patch alone");
    // The copy check is made from the find alone and then sees the patch as a stream. Offsets
    // passed to Take count from the patch's start, not the image's: with pieces of 4, a patch of
    // 10 bytes goes in at 0, 4 and 8, the last piece being 2 bytes.
    const std::unique_ptr<CopyCheck> copy = RupCopyCheck(*found, header);
    for (std::size_t done = 0; done < patch.size(); done += piece) {
      Require(copy->Take(patch.substr(done, piece), done), "RUP: the copy check refuses a piece");
    }
    // Asked only once every byte has gone in; accepting each piece does not yet mean that the
    // whole holds.
    Require(copy->Holds(), "RUP: the copy check refuses the patch found");
  });
}

void FuzzAps(std::string_view image, std::size_t piece) {
  const ApsCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckAps(bytes); });
  Require(check.file_size == image.size(), "APS: file size misreported");
  Require(check.verdict != ApsVerdict::kNoHeader || !image.starts_with(kApsHeader),
          "APS: header missed");
  Require(check.stop.start <= image.size(), "APS: a stop past the file");
  Require(check.verdict != ApsVerdict::kPatch || check.end == image.size(),
          "APS: a patch that does not end with the file");
  // A file's own end bounds the patch, so only a walk inside a dump may leave the end in doubt.
  Require(!check.end_uncertain, "APS: a whole file with an uncertain end");
  ForEachHeader(image, kApsHeader, [&](std::size_t header) {
    const ApsCheck walk =
        InBothWays(image, piece, [header](InputBytes& bytes) { return WalkApsAt(bytes, header); });
    const std::optional<ApsFound> found = FoundIn(walk);
    // Inside a dump a walk stops at the first record or block no creator writes, which a
    // whole file may hold; it still finds a patch unless that is the first. A header alone is
    // a whole file's patch but none inside a dump, and for bytes that read "APS10" the walk
    // then gives the N64 reading's reason, not that the GBA one has no block.
    Require(header != 0 || check.verdict != ApsVerdict::kPatch || found.has_value() ||
                walk.verdict == ApsVerdict::kNoRecordOrBlock ||
                check.details.records + check.details.blocks == 0,
            "APS: the find from 0 misses the patch the check sees");
    // The find's end and details are not compared with those of the whole-file check, as the two
    // may stop at different records; the check of the slice alone judges them instead.
    if (!found) return;
    Require(found->end > header && found->end <= image.size(), "APS: a find ends outside");
    const std::string_view bytes = image.substr(header, found->end - header);
    const ApsCheck alone =
        InBothWays(bytes, piece, [](InputBytes& patch) { return CheckAps(patch); });
    Require(alone.verdict == ApsVerdict::kPatch && alone.details == found->details,
            "APS: what a find reports is no patch alone");
    const std::unique_ptr<CopyCheck> copy = ApsCopyCheck(*found, header);
    // The loop stops at the first piece refused, so that neither Take nor Holds is called after a
    // refusal; one message covers both ways to fail.
    bool taken = true;
    for (std::size_t done = 0; taken && done < bytes.size(); done += piece) {
      taken = copy->Take(bytes.substr(done, piece), done);
    }
    Require(taken && copy->Holds(), "APS: the copy check refuses what a find reports");
  });
}

void FuzzPpf(std::string_view image, std::size_t piece) {
  const PpfCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckPpf(bytes); });
  Require(check.file_size == image.size(), "PPF: file size misreported");
  Require(check.verdict != PpfVerdict::kNoHeader || !image.starts_with(kPpfHeader),
          "PPF: header missed");
  Require(check.stop.start <= image.size(), "PPF: a stop past the file");
  Require(check.verdict != PpfVerdict::kPatch || check.end == image.size(),
          "PPF: a patch that does not end with the file");
  Require(check.verdict != PpfVerdict::kTrailingBytes ||
              (check.end < image.size() && check.end + check.trailing == image.size()),
          "PPF: trailing bytes miscounted");
  ForEachHeader(image, kPpfHeader, [&](std::size_t header) {
    const std::optional<PpfFound> found = FoundIn(
        InBothWays(image, piece, [header](InputBytes& bytes) { return WalkPpfAt(bytes, header); }));
    // A walk from 0 that finds nothing is let through whatever the check says, and one that ends
    // early is not compared with it: in a file of 80 bytes, a find ending at 50 is judged only by
    // the check of its own 50 bytes.
    if (!found) return;
    Require(found->end > header && found->end <= image.size(), "PPF: a walk ends outside");
    // A walk from 0 to the end took every record the check takes.
    Require(header != 0 || found->end != image.size() ||
                (check.verdict == PpfVerdict::kPatch && check.details == found->details),
            "PPF: the walk from 0 to the end disagrees with the check");
    const std::string_view bytes = image.substr(header, found->end - header);
    const PpfCheck alone =
        InBothWays(bytes, piece, [](InputBytes& patch) { return CheckPpf(patch); });
    Require(alone.verdict == PpfVerdict::kPatch && alone.details == found->details,
            "PPF: what a walk reports is no patch alone");
    const std::unique_ptr<CopyCheck> copy = PpfCopyCheck(*found, header);
    for (std::size_t done = 0; done < bytes.size(); done += piece) {
      Require(copy->Take(bytes.substr(done, piece), done), "PPF: the copy check refuses a piece");
    }
    Require(copy->Holds(), "PPF: the copy check refuses the patch found");
  });
}

void FuzzVcdiff(std::string_view image, std::size_t piece) {
  const VcdiffCheck check =
      InBothWays(image, piece, [](InputBytes& bytes) { return CheckVcdiff(bytes); });
  Require(check.file_size == image.size(), "VCDIFF: file size misreported");
  Require(check.verdict != VcdiffVerdict::kNoHeader || !image.starts_with(kVcdiffHeader),
          "VCDIFF: header missed");
  // A stop carries two offsets, its own and the start of the window it fell in, and both must lie
  // within the file.
  Require(check.stop.at <= image.size() && check.stop.window_start <= image.size(),
          "VCDIFF: a stop past the file");
  Require(check.verdict != VcdiffVerdict::kPatch || check.end == image.size(),
          "VCDIFF: a patch that does not end with the file");
  // This holds for every verdict but kPatch, not just one for trailing bytes: once a window has
  // been read, end and trailing together must account for the whole file. With no window there is
  // no patch end to count from.
  Require(check.details.windows == 0 || check.verdict == VcdiffVerdict::kPatch ||
              (check.end < image.size() && check.end + check.trailing == image.size()),
          "VCDIFF: the bytes after the windows miscounted");
  ForEachHeader(image, kVcdiffHeader, [&](std::size_t header) {
    const VcdiffCheck walk = InBothWays(
        image, piece, [header](InputBytes& bytes) { return WalkVcdiffAt(bytes, header); });
    const std::optional<VcdiffFound> found = FoundIn(walk);
    if (header == 0) {
      // The count of windows decides here, not the verdict: a file that goes wrong after its first
      // good window still has a patch at its start.
      Require(found.has_value() == (check.details.windows > 0),
              "VCDIFF: the walk from 0 disagrees with the check");
      // The find may stop sooner than the check but not later: with the check's end at 90, a find
      // ending at 70 passes and one at 95 fails.
      Require(!found || found->end <= check.end, "VCDIFF: the walk from 0 passes the check");
    }
    if (!found) return;
    Require(found->end > header && found->end <= image.size(), "VCDIFF: a find ends outside");
    const VcdiffCheck alone = InBothWays(image.substr(header, found->end - header), piece,
                                         [](InputBytes& bytes) { return CheckVcdiff(bytes); });
    // patch_crc has to match as well, so it may cover nothing outside the patch and must not
    // change with the header's offset.
    Require(alone.verdict == VcdiffVerdict::kPatch && alone.details == found->details &&
                alone.patch_crc == found->patch_crc,
            "VCDIFF: what a find reports is no patch alone");
  });
}

// The metadata read from the start and after every "EOF": the same in pieces, and an object
// found ends at its closing brace, where the bytes up to it alone give the same object.
void FuzzEbpMetadata(std::string_view image, std::size_t piece) {
  const auto read_at = [&](std::size_t at) {
    return InBothWays(image, piece, [at](InputBytes& bytes) { return JsonObjectAt(bytes, at); });
  };
  const auto require_whole = [&](std::size_t at, const JsonObjectRead& read) {
    // Tested for failed reads too. The lower bound also keeps read.at - at below from wrapping
    // round.
    Require(read.at >= at && read.at <= image.size(), "the metadata's end lies outside the input");
    if (read.verdict != JsonVerdict::kObject) return;
    // read.at is one past the object's last byte, hence the step back.
    Require(image[read.at - 1] == '}', "the metadata ends elsewhere than at a closing brace");
    // A read of the slice counts from the slice's start, so at is added before comparing. An
    // object read from 13 to 40 is 27 bytes alone; its at of 27 becomes 40 again.
    JsonObjectRead alone = JsonObjectIn(image.substr(at, read.at - at));
    alone.at += at;
    Require(alone == read, "the metadata read alone differs");
  };
  require_whole(0, read_at(0));
  ForEachHeader(image, "EOF", [&](std::size_t eof) {
    // When "EOF" ends the image, at equals its size, so the reader must also cope with starting
    // where no bytes are left.
    const std::size_t at = eof + 3;
    require_whole(at, read_at(at));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  // The first byte sets the pieces the walkers get, from 1 byte to 16.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  // Every walker gets every input, whatever header it starts with, since each looks for its own
  // header throughout the image. The calls share nothing but the image and the piece size, so
  // their order does not matter.
  FuzzUps(image, piece);
  FuzzBps(image, piece);
  FuzzRup(image, piece);
  FuzzAps(image, piece);
  FuzzPpf(image, piece);
  FuzzVcdiff(image, piece);
  FuzzEbpMetadata(image, piece);
  return 0;
}
