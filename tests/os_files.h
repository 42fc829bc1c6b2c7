// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_OS_FILES_H_
#define PATCHSIEVE_TESTS_OS_FILES_H_

// Whole files read and written through the OS layer, for the tests of both platforms' files.

#include <string>
#include <string_view>

#include "os/system.h"

// A file's bytes read through the OS layer's views, whole.
inline std::string Loaded(const std::string& path) {
  ViewedInput input(path);
  InputView view;
  if (input.Size() > 0) input.Load(0, static_cast<std::size_t>(input.Size()), view);
  input.Close();
  return std::string(view.Bytes());
}

// bytes written whole to path through the OS layer, refusing to write into refused.
inline void WriteThrough(const std::string& path, std::string_view bytes,
                         const FileIdentity& refused, OutputMode mode = OutputMode::kInPlace) {
  const OutputFolder folder(path);
  OutputFile file(folder, path, refused, mode);
  file.Write(bytes);
  file.Close();
}

#endif  // PATCHSIEVE_TESTS_OS_FILES_H_
