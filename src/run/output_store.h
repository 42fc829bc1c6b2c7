// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_OUTPUT_STORE_H_
#define PATCHSIEVE_RUN_OUTPUT_STORE_H_

// Where a run's files go: the run opens a name and pushes the bytes into it, checked.

#include <memory>
#include <string>
#include <string_view>

// One file being written.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // The next piece of the file; piece is valid only during the call.
  virtual void Append(std::string_view piece) = 0;
  // The file is whole. A sink destroyed before this was called is left as its store says.
  virtual void Finish() = 0;
};

class OutputStore {
 public:
  virtual ~OutputStore() = default;
  virtual std::unique_ptr<OutputSink> Create(const std::string& name) = 0;
};

#endif  // PATCHSIEVE_RUN_OUTPUT_STORE_H_
