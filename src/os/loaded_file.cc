#include <utility>

#include "os/platform.h"
#include "os/system.h"

LoadedFile LoadedFile::Mapped(void* mapping, std::size_t size) {
  LoadedFile file;
  file.mapping_ = mapping;
  file.mapped_size_ = size;
  return file;
}

LoadedFile LoadedFile::Buffered(std::vector<char> bytes) {
  LoadedFile file;
  file.buffer_ = std::move(bytes);
  return file;
}

// Moving hands the mapping or the buffer over.
LoadedFile::LoadedFile(LoadedFile&& other) noexcept { *this = std::move(other); }

LoadedFile& LoadedFile::operator=(LoadedFile&& other) noexcept {
  if (this == &other) return *this;
  Release();
  mapping_ = std::exchange(other.mapping_, nullptr);
  mapped_size_ = std::exchange(other.mapped_size_, 0);
  buffer_ = std::exchange(other.buffer_, {});
  identity_ = std::exchange(other.identity_, {});
  return *this;
}

LoadedFile::~LoadedFile() { Release(); }

std::string_view LoadedFile::Bytes() const {
  if (mapping_ != nullptr) return {static_cast<const char*>(mapping_), mapped_size_};
  return {buffer_.data(), buffer_.size()};
}

void LoadedFile::Release() noexcept {
  if (mapping_ != nullptr) UnmapInputFile(mapping_, mapped_size_);
  mapping_ = nullptr;
  mapped_size_ = 0;
}
