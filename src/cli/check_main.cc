// SPDX-License-Identifier: MIT
// patchsieve-check: reads files as IPS patches, or finds the IPS patches inside an input by
// walking their records.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/candidate_files.h"
#include "carve/patch_candidate.h"
#include "cli/check_messages.h"
#include "ips/patch_find.h"
#include "ips/record_walk.h"
#include "os/exit_status.h"
#include "os/io_failure.h"
#include "os/system.h"
#include "run/disk_candidate_store.h"
#include "run/file_source.h"
#include "run/scan_progress.h"

namespace {

struct Arguments {
  bool list = false;
  bool find = false;
  bool write = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> output_dir;
  std::vector<std::string> operands;
};

// Reads the options and operands into arguments; returns what is wrong with them, or nothing.
std::string ParseArguments(int argc, char** argv, Arguments& arguments) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (options_end || word.size() < 2 || word[0] != '-') {
      arguments.operands.emplace_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "-l") {
      arguments.list = true;
    } else if (word == "--find") {
      arguments.find = true;
    } else if (word == "--write") {
      arguments.write = true;
    } else if (word == "-h" || word == "--help") {
      arguments.help = true;
    } else if (word == "--version") {
      arguments.version = true;
    } else if (word == "-o" || word == "--output-dir") {
      if (i + 1 == argc) return "option '" + std::string(word) + "' needs a directory";
      arguments.output_dir = argv[++i];
    } else if (word.starts_with("--output-dir=")) {
      arguments.output_dir = word.substr(word.find('=') + 1);
    } else if (word.starts_with("-o") && !word.starts_with("--")) {
      arguments.output_dir = word.substr(2);
    } else {
      return "unknown option '" + std::string(word) + "'";
    }
  }
  return {};
}

// What is wrong with a combination of options and operands, or nothing.
std::string CombinationProblem(const Arguments& arguments) {
  if (arguments.find) {
    if (arguments.list) return "-l does not go with --find";
    if (arguments.operands.size() != 1) return "--find takes exactly one INPUT";
  } else {
    if (arguments.write) return "--write goes with --find only";
    if (arguments.operands.empty()) return "no FILE to check";
  }
  if (arguments.output_dir && !arguments.write) return "--output-dir goes with --write only";
  if (arguments.output_dir && arguments.output_dir->empty()) return "the DIR of -o is empty";
  return {};
}

// The file being read, for a fault in reading its mapped bytes.
std::string current_path;

[[noreturn]] void OnReadFault(const IoFailure& failure) {
  PrintFileProblem(current_path, ReasonWords(failure));
  std::_Exit(kExitTrouble);
}

// Runs read, which reads the file at path; when path is a directory or read fails, says why
// and returns false. Failures of the console go on up.
template <typename Read>
bool TryReading(const std::string& path, Read&& read) {
  current_path = path;
  if (IsDirectory(path)) {
    PrintFileProblem(path, kIsADirectory);
    return false;
  }
  try {
    read();
    return true;
  } catch (const IoFailure& failure) {
    PrintFileProblem(path, ReasonWords(failure));
    return false;
  }
}

int CheckFiles(const Arguments& arguments) {
  int status = kExitAllPatches;
  for (const std::string& path : arguments.operands) {
    LoadedFile file;
    if (!TryReading(path, [&] { file = LoadWholeFile(path); })) {
      status = kExitTrouble;
      continue;
    }
    const PatchCheck check = CheckPatch(file.Bytes());
    const bool patch = check.verdict == PatchVerdict::kPatch;
    if (!arguments.list) WriteConsoleLine(CheckLine(path, check));
    if (arguments.list && patch) WriteConsoleLine(path);
    if (!patch) status = std::max(status, kExitNotAllPatches);
  }
  return status;
}

// What follows the input's last "/" or "\": the name its patches are written under in DIR.
std::string_view FileNamePart(std::string_view path) {
  const std::string_view::size_type separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The path the candidate file names start with: the input itself, or its name inside DIR.
std::string CandidateBase(const Arguments& arguments, const std::string& input) {
  if (!arguments.output_dir) return input;
  std::string base = *arguments.output_dir;
  if (base.back() != '/' && base.back() != '\\') base += '/';
  base.append(FileNamePart(input));
  return base;
}

// Opens the input, finds its headers with the scan patchsieve runs (in chunks, on every
// usable processor) and holds the input whole in view for the walks.
void OpenForFind(const std::string& path, InputView& whole, FileIdentity& identity,
                 std::vector<Position>& headers) {
  ViewedInput input(path);
  if (input.Size() > std::numeric_limits<std::size_t>::max()) RaiseOutOfMemory();
  FileSource scan(input, UsableProcessors());
  ScanProgress progress(scan.Size());
  headers = scan.ScanMarkers(progress).patch_starts;
  if (input.Size() > 0) input.Load(0, static_cast<std::size_t>(input.Size()), whole);
  identity = input.Identity();
  input.Close();
}

int FindInInput(const Arguments& arguments) {
  const std::string& input_path = arguments.operands.front();
  InputView whole;
  FileIdentity identity;
  std::vector<Position> headers;
  if (!TryReading(input_path, [&] { OpenForFind(input_path, whole, identity, headers); })) {
    return kExitTrouble;
  }
  const std::string_view image = whole.Bytes();
  const std::vector<FoundPatch> found = FindPatches(image, headers);
  const std::string base = CandidateBase(arguments, input_path);
  ImageSource source(image);
  DiskCandidateStore store(identity);
  bool directory_made = false;
  for (const FoundPatch& patch : found) {
    WriteConsoleLine(FoundLine(patch));
    if (!arguments.write) continue;
    std::string name = arguments.output_dir.value_or(input_path);
    try {
      if (arguments.output_dir && !directory_made) {
        MakeDirectory(name);
        directory_made = true;
      }
      name = CandidateFileName(base, patch.span);
      store.WriteFile(name, source, patch.span);
    } catch (const IoFailure& failure) {
      if (failure.on_console) throw;
      PrintFileProblem(name, ReasonWords(failure));
      return kExitTrouble;
    }
  }
  return found.empty() ? kExitNotAllPatches : kExitAllPatches;
}

int Run(int argc, char** argv) {
  Arguments arguments;
  std::string problem = ParseArguments(argc, argv, arguments);
  if (problem.empty() && !arguments.help && !arguments.version) {
    std::vector<std::string> expanded;
    for (const std::string& operand : arguments.operands) {
      for (std::string& name : ExpandWildcards(operand)) expanded.push_back(std::move(name));
    }
    arguments.operands = std::move(expanded);
    problem = CombinationProblem(arguments);
  }
  if (!problem.empty()) {
    PrintUsageProblem(problem);
    return kExitTrouble;
  }
  if (arguments.help) {
    PrintCheckUsage();
    return kExitAllPatches;
  }
  if (arguments.version) {
    WriteConsoleLine(CheckVersionLine());
    return kExitAllPatches;
  }
  return arguments.find ? FindInInput(arguments) : CheckFiles(arguments);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess(OnReadFault);
  try {
    return Run(argc, argv);
  } catch (const IoFailure& failure) {
    PrintFileProblem(failure.on_console ? "standard output" : current_path, ReasonWords(failure));
  } catch (const std::bad_alloc&) {
    PrintFileProblem(current_path, "Cannot allocate memory");
  }
  return kExitTrouble;
}
