// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_RECORDING_STORE_H_
#define PATCHSIEVE_TESTS_SUPPORT_RECORDING_STORE_H_

// A store in memory for the tests of the runs: what the run's display, console and files were
// given, in one log in the order the run gave it; the step numbered fail_at (from 0) fails
// instead, as a full disk or a closed pipe would. The tests of each run add their console.

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/output_store.h"

class RecordingStore : public OutputStore {
 public:
  std::unique_ptr<OutputSink> Create(const std::string& name) override {
    Step("file " + name);
    struct Pieces final : OutputSink {
      Pieces(RecordingStore& store, std::string name) : store(store), name(std::move(name)) {}
      void Append(std::string_view piece) override {
        store.files[name] += piece;
        store.pieces[name].emplace_back(piece);
      }
      void Finish() override { store.finished.push_back(name); }
      RecordingStore& store;
      std::string name;
    };
    files[name];
    return std::make_unique<Pieces>(*this, name);
  }

  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  std::function<void(const std::string& step)> on_step = [](const std::string&) {};
  std::vector<std::string> log;
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> pieces;  // each file as it was handed over
  std::vector<std::string> finished;

 protected:
  void Step(std::string what) {
    if (log.size() == fail_at) throw std::runtime_error(what);
    on_step(what);
    log.push_back(std::move(what));
  }
};

#endif  // PATCHSIEVE_TESTS_SUPPORT_RECORDING_STORE_H_
