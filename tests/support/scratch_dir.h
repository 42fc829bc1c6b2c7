// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_SCRATCH_DIR_H_
#define PATCHSIEVE_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// A fresh folder of a test's own, removed again with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of name inside the folder, as a string for the programs' own routines.
  std::string PathOf(const std::string& name) const { return (path_ / name).string(); }

  // Writes name (replacing what it held) and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // A file of size bytes that reads as zeros (sparse where the file system allows) but for
  // the given bytes at the given offsets.
  std::string WriteSparse(const std::string& name, std::uint64_t size,
                          const std::map<std::uint64_t, std::string>& planted) const;
  void MakeDirectory(const std::string& name) const;
  std::string Read(const std::string& name) const;
  // Every entry below the folder by relative path: a file's bytes, "<dir>", "<fifo>", or
  // "<link to TARGET>".
  std::map<std::string, std::string> Snapshot() const;
  void MakeLink(const std::string& name, const std::string& target) const;
  void MakeHardLink(const std::string& name, const std::string& existing) const;
#ifndef _WIN32
  void MakeFifo(const std::string& name) const;
#endif
  // Takes the write permission of a file away from everyone.
  void MakeReadOnly(const std::string& name) const;
  // Opens the folder to everyone, for runs that drop privileges.
  void OpenToAll() const;

 private:
  std::filesystem::path path_;
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_SCRATCH_DIR_H_
