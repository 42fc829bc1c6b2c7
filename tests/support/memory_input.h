// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_MEMORY_INPUT_H_
#define PATCHSIEVE_TESTS_SUPPORT_MEMORY_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "carve/chunk_scan.h"
#include "formats/format_scan.h"
#include "formats/format_table.h"
#include "memory_bytes.h"
#include "run/input.h"

// A run's input held in memory, scanned a piece of piece bytes at a time, and read through
// windows of that size (or the least a window may be).
// The bytes are the caller's, who may change them under the run.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(const std::string& bytes, std::size_t piece = kMaxInputRead,
                       std::string name = "in.bin")
      : bytes_(bytes), piece_(piece), name_(std::move(name)) {}

  const std::string& Name() const override { return name_; }
  std::uint64_t Size() const override { return bytes_.size(); }
  std::unique_ptr<InputBytes> NewReader() override {
    return std::make_unique<MemoryBytes>(bytes_, piece_);
  }
  void ScanMarkers(ScanProgress& progress,
                   const std::function<void(MarkerIndex&& markers)>& take) override {
    ForEachPiece(progress, [&](std::string_view bytes, std::size_t own, Offset first) {
      take(FindMarkersInChunk(bytes, own, first));
    });
  }
  void ScanHeaders(ScanProgress& progress,
                   const std::function<void(HeaderIndex&& headers)>& take) override {
    ForEachPiece(progress, [&](std::string_view bytes, std::size_t own, Offset first) {
      take(FindFormatHeadersInChunk(bytes, own, first));
    });
  }
  void Close() override { closed_ = true; }
  bool Closed() const { return closed_; }

 private:
  template <typename Scan>
  void ForEachPiece(ScanProgress& progress, Scan&& scan) {
    const std::string_view all(bytes_);
    for (std::size_t first = 0; first < all.size(); first += piece_) {
      const std::size_t own = std::min(piece_, all.size() - first);
      scan(all.substr(first), own, first);
      progress.Advance(own);
    }
  }

  const std::string& bytes_;
  std::size_t piece_;
  std::string name_;
  bool closed_ = false;
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_MEMORY_INPUT_H_
