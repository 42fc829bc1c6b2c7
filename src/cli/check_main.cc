// SPDX-License-Identifier: MIT
// patchsieve-check: reads files as patches of the formats it knows, or finds the patches inside
// an input by walking from each header.

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_json.h"
#include "cli/check_messages.h"
#include "cli/progress_line.h"
#include "os/exit_status.h"
#include "os/io_failure.h"
#include "os/system.h"
#include "run/check_run.h"
#include "run/disk_store.h"
#include "run/file_input.h"
#include "run/find_run.h"
#include "run/pairings_run.h"

namespace {

struct Arguments {
  bool list = false;
  bool find = false;
  bool pairings = false;
  bool json = false;
  bool write = false;
  bool all = false;
  bool truncation = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> output_dir;
  std::vector<std::string> operands;
};

// Reads the group of short options argv[i] ("-l", "-lV", "-lo DIR", "-loDIR"), as getopt
// reads them: letters up to one that takes a value, which is the rest of the group or, when
// the group ends there, the next argument; i moves past what was read.
std::string ParseShortOptions(int argc, char** argv, int& i, Arguments& arguments) {
  const std::string_view group = argv[i];
  for (std::size_t at = 1; at < group.size(); ++at) {
    switch (group[at]) {
      case 'l':
        arguments.list = true;
        break;
      case 'h':
        arguments.help = true;
        break;
      case 'V':
        arguments.version = true;
        break;
      case 'o':
        if (at + 1 < group.size()) {
          arguments.output_dir = group.substr(at + 1);
        } else if (i + 1 < argc) {
          arguments.output_dir = argv[++i];
        } else {
          return "option '-o' needs a directory";
        }
        return {};
      default:
        return "unknown option '-" + std::string(1, group[at]) + "'";
    }
  }
  return {};
}

// Reads the options and operands into arguments; returns what is wrong with them, or nothing.
std::string ParseArguments(int argc, char** argv, Arguments& arguments) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    std::string problem;
    if (options_end || word.size() < 2 || word[0] != '-') {
      arguments.operands.emplace_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (!word.starts_with("--")) {
      problem = ParseShortOptions(argc, argv, i, arguments);
    } else if (word == "--find") {
      arguments.find = true;
    } else if (word == "--pairings") {
      arguments.pairings = true;
    } else if (word == "--json") {
      arguments.json = true;
    } else if (word == "--write") {
      arguments.write = true;
    } else if (word == "--all") {
      arguments.all = true;
    } else if (word == "--truncation") {
      arguments.truncation = true;
    } else if (word == "--help") {
      arguments.help = true;
    } else if (word == "--version") {
      arguments.version = true;
    } else if (word == "--output-dir") {
      if (i + 1 == argc) return "option '--output-dir' needs a directory";
      arguments.output_dir = argv[++i];
    } else if (word.starts_with("--output-dir=")) {
      arguments.output_dir = word.substr(word.find('=') + 1);
    } else {
      problem = "unknown option '" + std::string(word) + "'";
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

// The operand that names standard input, as grep takes it, and the name it goes by.
constexpr std::string_view kStandardInputOperand = "-";
constexpr std::string_view kStandardInputName = "stdin";

bool ReadsStandardInput(const Arguments& arguments) {
  return (arguments.find || arguments.pairings) && arguments.operands.size() == 1 &&
         arguments.operands.front() == kStandardInputOperand;
}

// What the run names its one input by.
std::string InputName(const Arguments& arguments) {
  if (ReadsStandardInput(arguments)) return std::string(kStandardInputName);
  return arguments.operands.empty() ? std::string() : arguments.operands.front();
}

// What is wrong with a combination of options and operands, or nothing.
std::string CombinationProblem(const Arguments& arguments) {
  if (arguments.list && arguments.json) return "-l does not go with --json";
  if (arguments.pairings) {
    if (arguments.find) return "--pairings does not go with --find";
    if (arguments.list) return "-l does not go with --pairings";
    if (arguments.write) return "--write goes with --find only";
    if (arguments.all) return "--all goes with --find only";
    if (arguments.truncation) return "--truncation goes with --find only";
    if (arguments.operands.size() != 1) return "--pairings takes exactly one INPUT";
  } else if (arguments.find) {
    if (arguments.list) return "-l does not go with --find";
    if (arguments.operands.size() != 1) return "--find takes exactly one INPUT";
    if (arguments.write && !arguments.output_dir && ReadsStandardInput(arguments)) {
      return "--write of standard input needs -o DIR";
    }
  } else {
    if (arguments.write) return "--write goes with --find only";
    if (arguments.all) return "--all goes with --find only";
    if (arguments.truncation) return "--truncation goes with --find only";
    if (arguments.operands.empty()) return "no FILE to check";
  }
  if (arguments.output_dir && !arguments.write) return "--output-dir goes with --write only";
  if (arguments.output_dir && arguments.output_dir->empty()) return "the DIR of -o is empty";
  return {};
}

[[noreturn]] void OnReadFault(const IoFailure& failure) {
  PrintFileProblem(failure.path, ReasonWords(failure));
  std::_Exit(kExitTrouble);
}

// The path the names of the patches found start with: the input itself, or its name inside
// DIR.
std::string NameBase(const Arguments& arguments, const std::string& input) {
  if (!arguments.output_dir) return input;
  std::string base = *arguments.output_dir;
  if (kFolderSeparators.find(base.back()) == std::string_view::npos) base += '/';
  base.append(NamePart(input, kFolderSeparators));
  return base;
}

// The one input of --find or --pairings, mapped: a named file, or standard input; nothing
// for a directory, which has been named. When beside is set, the named file's folder is opened
// into it first, and the file in that folder, for the patches to go beside it.
std::unique_ptr<FileInput> OpenTheInput(const Arguments& arguments,
                                        std::unique_ptr<OutputFolder>* beside = nullptr) {
  if (ReadsStandardInput(arguments)) {
    return std::make_unique<FileInput>(InputName(arguments), InputAccess::kMapped,
                                       UsableProcessors(), InputOrigin::kStandardInput);
  }
  const std::string& path = arguments.operands.front();
  if (IsDirectory(path)) {
    PrintFileProblem(path, kIsADirectory);
    return nullptr;
  }
  if (beside == nullptr) {
    return std::make_unique<FileInput>(path, InputAccess::kMapped, UsableProcessors());
  }
  *beside = std::make_unique<OutputFolder>(path, FolderOf::kInput);
  return std::make_unique<FileInput>(**beside, path, InputAccess::kMapped, UsableProcessors());
}

// path less its last part, and the separators before that part.
std::string ParentOf(std::string path) {
  const auto drop_separators = [&] {
    while (!path.empty() && kFolderSeparators.find(path.back()) != std::string_view::npos) {
      path.pop_back();
    }
  };
  drop_separators();
  path.resize(path.size() - NamePart(path, kFolderSeparators).size());
  drop_separators();
  return path;
}

// The folder of -o is made at the first patch written; one whose nearest part that exists is
// not a folder can never be. Its making is tried before the scan instead, so that its failure,
// naming that part, comes before any line: it fails there without making a folder.
void RefuseOutputFolderThatCannotBeMade(const std::string& folder) {
  for (std::string part = folder; !part.empty(); part = ParentOf(part)) {
    if (IsDirectory(part)) return;
    if (IsExistingFile(part)) {
      MakeDirectories(folder);
      return;
    }
  }
}

int FindInInput(const Arguments& arguments) {
  if (arguments.write && arguments.output_dir) {
    RefuseOutputFolderThatCannotBeMade(*arguments.output_dir);
  }
  // Without -o DIR, the patches go beside the input.
  std::unique_ptr<OutputFolder> beside;
  const std::unique_ptr<FileInput> input =
      OpenTheInput(arguments, arguments.output_dir ? nullptr : &beside);
  if (!input) return kExitTrouble;
  FindOptions options;
  options.write = arguments.write;
  options.all = arguments.all;
  options.truncation = arguments.truncation;
  options.name_base = NameBase(arguments, InputName(arguments));
  // With one processor, the scan runs on the run's thread, and the walks follow it there.
  options.walks_as_scanned = UsableProcessors() == 1;
  options.sweep_threads = UsableProcessors();
  ProgressLine progress;
  ConsoleFoundLines text;
  JsonFoundLines json(InputName(arguments));
  FindConsole& console = arguments.json ? static_cast<FindConsole&>(json) : text;
  std::optional<DiskStore> store;
  if (beside) {
    store.emplace(input->Identity(), OutputMode::kReplace, std::move(beside));
  } else {
    store.emplace(input->Identity(), OutputMode::kReplace, options.name_base, arguments.output_dir);
  }
  const bool found = FindPatches(*input, options, progress, console, *store);
  input->Close();
  return found ? kExitAllPatches : kExitNotAllPatches;
}

int CountThePairings(const Arguments& arguments) {
  const std::unique_ptr<FileInput> input = OpenTheInput(arguments);
  if (!input) return kExitTrouble;
  ProgressLine progress;
  const PairingTally tally = CountPairings(*input, progress);
  input->Close();
  const std::string name = InputName(arguments);
  BufferConsoleLine(arguments.json ? PairingsObject(name, tally) : PairingsLine(name, tally));
  return kExitAllPatches;
}

int CheckEachFile(const Arguments& arguments) {
  CheckedFiles files;
  ConsoleCheckLines text(arguments.list);
  JsonCheckLines json;
  const CheckTally tally = CheckFiles(arguments.operands, files,
                                      arguments.json ? static_cast<CheckConsole&>(json) : text);
  // A file that could not be read outweighs one that is not a patch.
  if (tally.any_unreadable) return kExitTrouble;
  return tally.any_not_a_patch ? kExitNotAllPatches : kExitAllPatches;
}

// Runs the program; arguments holds what the command line asked for, also once Run has
// failed.
int Run(int argc, char** argv, Arguments& arguments) {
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
  if (arguments.pairings) return CountThePairings(arguments);
  return arguments.find ? FindInInput(arguments) : CheckEachFile(arguments);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess(OnReadFault);
  Arguments arguments;
  try {
    const int status = Run(argc, argv, arguments);
    FlushConsoleLines();
    return status;
  } catch (const IoFailure& failure) {
    // A reader that has gone, as with "| head -1", ends the program quietly, as it ends grep.
    if (IsClosedOutput(failure)) EndForClosedOutput();
    PrintFileProblem(failure.on_console ? "standard output" : failure.path, ReasonWords(failure));
  } catch (const std::bad_alloc&) {
    // Checks word it for the file they read; what is left is the one input of --find.
    const IoFailure failure = MakeOutOfMemory(0);
    const bool one_input = arguments.find || arguments.pairings;
    PrintFileProblem(one_input ? InputName(arguments) : "", ReasonWords(failure));
  }
  return kExitTrouble;
}
