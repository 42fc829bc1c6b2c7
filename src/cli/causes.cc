// SPDX-License-Identifier: MIT
#include "cli/causes.h"

namespace {

// By the Windows error code that both platforms report causes in.
constexpr CauseWords kCauseWords[] = {
    {2, "File not found", "No such file or directory"},
    {3, "Invalid filename", "No such file or directory"},
    {4, "Too many open files", "Too many open files"},
    {5, "Access denied", "Permission denied"},
    {6, "Invalid file handle", "Bad file descriptor"},
    {19, nullptr, "Read-only file system"},
    {31, nullptr, "Input/output error"},
    {32, "Access denied", "File in use by another process"},
    {80, nullptr, "File exists"},
    {112, "Disk Full", "No space left on device"},
    {123, nullptr, "Invalid file name"},
    {145, "Access denied", "Directory not empty"},
    {183, "Access denied", "File exists"},
    {206, nullptr, "File name too long"},
    {267, nullptr, "Not a directory"},
};

}  // namespace

const CauseWords* FindCauseWords(std::uint32_t code) {
  for (const CauseWords& words : kCauseWords) {
    if (words.code == code) return &words;
  }
  return nullptr;
}
