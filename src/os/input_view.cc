// SPDX-License-Identifier: MIT
// Views of an input file, over the platform's mappings and reads.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "os/io_failure.h"
#include "os/platform.h"
#include "os/system.h"

namespace {

// The least a view lets go of at once of the pages behind its window.
constexpr std::size_t kReleaseBatch = std::size_t{2} << 20;

// The part of the input one shared mapping covers, and a page more, for the bytes a window at
// its end reads past it.
constexpr std::uint64_t kSectionSize = std::uint64_t{1} << 30;

// The most pages a fault maps in around the one it needs, all within this aligned block: a
// large folio of the page cache, or the pages mapped around a fault. A view lets go of those
// past its window as well, or they would stay mapped after it.
constexpr std::size_t kFaultBlock = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// One mapping of a section of the input, shared by the views of a scan; unmapped when the
// last of them lets go of it.
struct MappedSection {
  MappedSection(void* mapping, std::size_t size) : at(mapping), size(size) {}
  MappedSection(const MappedSection&) = delete;
  MappedSection& operator=(const MappedSection&) = delete;
  ~MappedSection() { UnmapInputView(at, size); }

  void* const at;
  const std::size_t size;
};

// Moving hands the mapping or the buffer over.
InputView::InputView(InputView&& other) noexcept { *this = std::move(other); }

InputView& InputView::operator=(InputView&& other) noexcept {
  if (this == &other) return *this;
  Release();
  mapping_ = std::exchange(other.mapping_, nullptr);
  mapped_size_ = std::exchange(other.mapped_size_, 0);
  mapped_offset_ = std::exchange(other.mapped_offset_, 0);
  released_ = std::exchange(other.released_, 0);
  section_ = std::move(other.section_);
  held_end_ = std::exchange(other.held_end_, 0);
  buffer_ = std::exchange(other.buffer_, {});
  bytes_ = std::exchange(other.bytes_, {});
  return *this;
}

InputView::~InputView() { Release(); }

void InputView::Release() noexcept {
  if (section_ != nullptr) {
    if (held_end_ > released_) {
      ReleaseViewPages(static_cast<char*>(mapping_) + released_, held_end_ - released_);
    }
    section_.reset();
  } else if (mapping_ != nullptr) {
    UnmapInputView(mapping_, mapped_size_);
  }
  held_end_ = 0;
  mapping_ = nullptr;
  mapped_size_ = 0;
  mapped_offset_ = 0;
  released_ = 0;
  bytes_ = {};
}

// Each file is made in place: it is neither copied nor moved.
ViewedInput::ViewedInput(const std::string& path, InputAccess access, InputOrigin origin)
    : ViewedInput(path,
                  std::unique_ptr<InputFile>(new InputFile(origin == InputOrigin::kStandardInput
                                                               ? OpenStandardInput(path)
                                                               : OpenInputFile(path))),
                  access) {}

ViewedInput::ViewedInput(const OutputFolder& folder, const std::string& path, InputAccess access)
    : ViewedInput(path, std::unique_ptr<InputFile>(new InputFile(OpenInputFileIn(folder, path))),
                  access) {}

ViewedInput::ViewedInput(const std::string& path, std::unique_ptr<InputFile> file,
                         InputAccess access)
    : path_(path), file_(std::move(file)) {
  identity_ = IdentityOf(*file_, path);
  size_ = ReportedSize(*file_, path);
  // Some file systems and devices cannot be mapped: they are read instead.
  mapped_ = access == InputAccess::kMapped && size_ > 0 && PrepareMappedViews(*file_, size_, path);
  if (mapped_) NameMappedInput(path);
}

ViewedInput::~ViewedInput() = default;

void ViewedInput::Load(std::uint64_t offset, std::size_t length, InputView& view,
                       std::size_t reach) const {
  if (mapped_) {
    LoadMapped(offset, length, view, reach);
    return;
  }
  view.bytes_ = {};
  view.buffer_.resize(length);
  ReadInputAt(*file_, path_, offset, view.buffer_.data(), length);
  view.bytes_ = {view.buffer_.data(), length};
}

void ViewedInput::LoadMapped(std::uint64_t offset, std::size_t length, InputView& view,
                             std::size_t reach) const {
  const std::size_t alignment = ViewAlignment();
  if (view.mapping_ != nullptr && offset >= view.mapped_offset_ &&
      offset - view.mapped_offset_ + length <= view.mapped_size_) {
    // The mapping holds the new window too: the pages wholly before it are let go, a batch at
    // a time, so that only about a window's worth, or a batch, stays resident. Letting pages go
    // stops every processor that runs one of the process's threads, so small windows wait for
    // a batch to gather behind them.
    const auto start = static_cast<std::size_t>(offset - view.mapped_offset_);
    const std::size_t keep_from = start / alignment * alignment;
    if (keep_from > view.released_ &&
        keep_from - view.released_ >= std::max(length, kReleaseBatch)) {
      ReleaseViewPages(static_cast<char*>(view.mapping_) + view.released_,
                       keep_from - view.released_);
      view.released_ = keep_from;
    } else if (keep_from < view.released_) {
      // Back over released pages, they come back as they are read, and go again as the view
      // moves on.
      view.released_ = keep_from;
    }
    view.bytes_ = {static_cast<const char*>(view.mapping_) + start, length};
    return;
  }
  view.Release();
  // A mapping reaching further than the window serves the windows after it without
  // mapping again.
  const std::size_t lead = offset % alignment;
  const std::uint64_t mapped_offset = offset - lead;
  const std::size_t needed = lead + length;
  const auto most =
      static_cast<std::size_t>(std::min<std::uint64_t>({reach, MaxViewReach(), size_ - offset}));
  view.mapped_size_ = lead + std::max(length, most);
  view.mapping_ = MapInputView(*file_, path_, mapped_offset, view.mapped_size_);
  if (view.mapping_ == nullptr && view.mapped_size_ > needed) {
    // Short of address space: the window alone.
    view.mapped_size_ = needed;
    view.mapping_ = MapInputView(*file_, path_, mapped_offset, needed);
  }
  if (view.mapping_ == nullptr) {
    view.mapped_size_ = 0;
    RaiseOutOfMemory();
  }
  view.mapped_offset_ = mapped_offset;
  view.released_ = 0;
  view.bytes_ = {static_cast<const char*>(view.mapping_) + lead, length};
}

void ViewedInput::LoadScanned(std::uint64_t offset, std::size_t length, InputView& view,
                              std::size_t reach, std::size_t release_batch) const {
  if (!mapped_ || MaxViewReach() == 0) {
    Load(offset, length, view, reach);
    return;
  }
  const std::uint64_t section_offset = offset / kSectionSize * kSectionSize;
  if (view.section_ == nullptr || view.mapped_offset_ != section_offset) {
    std::shared_ptr<const MappedSection> section = Section(section_offset);
    if (section == nullptr) {
      // Short of address space: views of their own.
      view.Release();
      Load(offset, length, view, reach);
      return;
    }
    view.Release();
    view.mapping_ = section->at;
    view.mapped_size_ = section->size;
    view.mapped_offset_ = section_offset;
    view.section_ = std::move(section);
  }
  const std::size_t alignment = ViewAlignment();
  const auto start = static_cast<std::size_t>(offset - section_offset);
  const std::size_t keep_from = start / alignment * alignment;
  if (keep_from < view.released_ || keep_from > view.held_end_) {
    // Elsewhere in the section: what the view held is let go at once.
    if (view.held_end_ > view.released_) {
      ReleaseViewPages(static_cast<char*>(view.mapping_) + view.released_,
                       view.held_end_ - view.released_);
    }
    view.released_ = keep_from;
    view.held_end_ = keep_from;
  } else if (keep_from - view.released_ >= std::max(length, release_batch)) {
    ReleaseViewPages(static_cast<char*>(view.mapping_) + view.released_,
                     keep_from - view.released_);
    view.released_ = keep_from;
  }
  view.held_end_ = std::max(view.held_end_, std::min(RoundUp(start + length, kFaultBlock),
                                                     RoundUp(view.mapped_size_, alignment)));
  view.bytes_ = {static_cast<const char*>(view.mapping_) + start, length};
}

std::shared_ptr<const MappedSection> ViewedInput::Section(std::uint64_t offset) const {
  const std::lock_guard<std::mutex> lock(sections_mutex_);
  std::weak_ptr<const MappedSection>& slot = sections_[offset];
  std::shared_ptr<const MappedSection> section = slot.lock();
  if (section != nullptr) return section;
  // Sections no view holds any longer are forgotten.
  for (auto at = sections_.begin(); at != sections_.end();) {
    at = at->second.expired() && at->first != offset ? sections_.erase(at) : std::next(at);
  }
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(kSectionSize + ViewAlignment(), size_ - offset));
  void* mapping = MapInputView(*file_, path_, offset, size);
  if (mapping == nullptr) return nullptr;
  try {
    section = std::make_shared<const MappedSection>(mapping, size);
  } catch (...) {
    UnmapInputView(mapping, size);
    throw;
  }
  slot = section;
  return section;
}

void ViewedInput::Close() { file_->Close(path_); }
