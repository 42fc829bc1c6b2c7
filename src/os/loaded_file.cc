#include <utility>

#include "os/system.h"

// Moving hands the mapping or the buffer over; releasing a mapping is the platform's matter.
LoadedFile::LoadedFile(LoadedFile&& other) noexcept { *this = std::move(other); }

LoadedFile& LoadedFile::operator=(LoadedFile&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data = other.data;
  size = other.size;
  mapping = other.mapping;
  buffer = std::move(other.buffer);
  other.data = nullptr;
  other.size = 0;
  other.mapping = nullptr;
  return *this;
}

LoadedFile::~LoadedFile() { Release(); }
