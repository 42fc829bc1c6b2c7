#ifndef PATCHSIEVE_TESTS_WHOLE_FILE_H_
#define PATCHSIEVE_TESTS_WHOLE_FILE_H_

// The OS layer's tests read a file back whole through one view.

#include <cstddef>
#include <string>

#include "os/system.h"

inline std::string Loaded(const std::string& path) {
  ViewedInput input(path);
  InputView view;
  if (input.Size() > 0) input.Load(0, static_cast<std::size_t>(input.Size()), view);
  std::string bytes(view.Bytes());
  input.Close();
  return bytes;
}

#endif  // PATCHSIEVE_TESTS_WHOLE_FILE_H_
