// SPDX-License-Identifier: MIT
#include "scratch_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

ScratchDir::ScratchDir() {
  std::random_device entropy;
  std::mt19937_64 random((std::uint64_t{entropy()} << 32) ^ entropy());
  for (int attempt = 0;; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("patchsieve-" + std::to_string(random() % 1000000000000ull));
    if (std::filesystem::create_directory(path_)) return;
    if (attempt == 100) throw std::runtime_error("cannot make a scratch folder");
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore permissions a test may have taken away, so that everything can be removed.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (entry.is_symlink(ignored)) continue;  // a link's target lies outside
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + name);
  return PathOf(name);
}

std::string ScratchDir::WriteSparse(const std::string& name, std::uint64_t size,
                                    const std::map<std::uint64_t, std::string>& planted) const {
  Write(name, "");
  std::filesystem::resize_file(path_ / name, size);
  std::fstream file(path_ / name, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, bytes] : planted) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!file.flush()) throw std::runtime_error("cannot write " + name);
  return PathOf(name);
}

void ScratchDir::MakeDirectory(const std::string& name) const {
  std::filesystem::create_directories(path_ / name);
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream file(path_ / name, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + name);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> ScratchDir::Snapshot() const {
  std::map<std::string, std::string> entries;
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    std::string name = entry.path().lexically_relative(path_).generic_string();
    if (entry.is_symlink()) {
      entries[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_fifo()) {
      entries[name] = "<fifo>";
    } else {
      entries[name] = entry.is_directory() ? "<dir>" : Read(name);
    }
  }
  return entries;
}

void ScratchDir::MakeLink(const std::string& name, const std::string& target) const {
  std::filesystem::create_symlink(target, path_ / name);
}

void ScratchDir::MakeHardLink(const std::string& name, const std::string& existing) const {
  std::filesystem::create_hard_link(path_ / existing, path_ / name);
}

#ifndef _WIN32
void ScratchDir::MakeFifo(const std::string& name) const {
  if (::mkfifo((path_ / name).c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + name);
}
#endif

void ScratchDir::MakeReadOnly(const std::string& name) const {
  // Windows programs under Wine see a file without write bits as read-only.
  std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
}

void ScratchDir::OpenToAll() const {
  std::filesystem::permissions(path_, std::filesystem::perms::all);
}
