// SPDX-License-Identifier: MIT
// The progress line of a long scan, seen through a pseudo-terminal on standard error. The line
// waits until the process has run for a second; a run held up that long at its first output
// shows it on an input this machine scans in a fraction of a second.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "program_words.h"
#include "run_program.h"

namespace {

const std::string kBanner = Banner();

// Held up at its first output for longer than the line's quiet start.
void HeldUp(RunOptions& options) {
  options.pause = std::chrono::milliseconds(1200);
  options.pause_at_output = true;
}
constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

// A sparse input of a GiB whose only candidate lies at its start.
void WriteGigabyteInput(const ScratchDir& dir) {
  dir.Write("big.img", "PATCHEOF");
  std::filesystem::resize_file(dir.path() / "big.img", kGiB);
}

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One drawing of the whole line for an input of total (a pattern), without its "\r", with the
// spaces that pad it over a longer one.
std::string WholeLinePattern(const std::string& total) {
  return "scanned [0-9]+(\\.[0-9])? (B|KiB|MiB|GiB) of " + total +
         " \\([0-9]{1,3}%\\), [0-9]+(\\.[0-9])? (B|KiB|MiB|GiB|TiB)/s *";
}
const std::string kLinePattern = WholeLinePattern("1\\.0 GiB");
// The line in any of its forms for the GiB input, the shorter ones for a narrow terminal.
const std::string kAnyFormPattern =
    "scanned ([0-9.]+ (B|KiB|MiB|GiB) of 1\\.0 GiB \\()?[0-9]{1,3}%\\)?"
    "(, [0-9]+(\\.[0-9])? (B|KiB|MiB|GiB|TiB)/s)? *";

// text without its escape sequences.
std::string WithoutEscapes(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
}

// What reaches the terminal, cut at each "\r".
std::vector<std::string> Redraws(const std::string& err) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (std::string::size_type cr; (cr = err.find('\r', from)) != std::string::npos; from = cr + 1) {
    parts.push_back(err.substr(from, cr - from));
  }
  parts.push_back(err.substr(from));
  return parts;
}

// What a terminal columns wide shows after text: its rows, and where the cursor stands. It
// behaves as xterm does: a character written in the last column leaves the cursor there, and
// the next character goes to the start of the next row first, while "\r" goes back to the
// start of the row the cursor is on; made narrower, it cuts every row to its new width. Of the
// escape sequences, it follows those Wine draws a console with: erase to the end of the row
// ("\x1b[K"), cursor forward ("\x1b[NC"), cursor hidden and shown.
class Screen {
 public:
  explicit Screen(std::size_t columns) : columns_(columns) {}

  void Show(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\x1b') {
        at = Escape(text, at);
        continue;
      }
      if (c == '\r') {
        column_ = 0;
        wrap_pending_ = false;
        continue;
      }
      if (wrap_pending_) {
        ++row_;
        column_ = 0;
        wrap_pending_ = false;
      }
      if (rows_.size() <= row_) rows_.resize(row_ + 1);
      std::string& line = rows_[row_];
      if (line.size() <= column_) line.resize(column_ + 1, ' ');
      line[column_] = c;
      if (column_ + 1 == columns_) {
        wrap_pending_ = true;
      } else {
        ++column_;
      }
    }
  }

  // Follows the escape sequence at text[at]; returns where it ends.
  std::size_t Escape(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    std::match_results<std::string_view::const_iterator> match;
    static const std::regex sequence("^\x1b\\[(\\?25[lh]|K|([0-9]+)C)");
    if (!std::regex_search(rest.begin(), rest.end(), match, sequence)) {
      ADD_FAILURE() << "an escape sequence this screen does not follow: " << rest.substr(0, 8);
      return at;
    }
    if (match[1] == "K" && row_ < rows_.size()) {
      rows_[row_].resize(std::min(rows_[row_].size(), column_));
    } else if (match[2].matched) {
      column_ = std::min(column_ + std::stoul(match[2].str()), columns_ - 1);
    }
    return at + static_cast<std::size_t>(match.length(0)) - 1;
  }

  void Resize(std::size_t columns) {
    columns_ = columns;
    for (std::string& line : rows_) line.resize(std::min(line.size(), columns));
    column_ = std::min(column_, columns - 1);
  }

  // Every row written to, with trailing spaces left out: what is still to be seen.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const std::string& line : rows_)
      rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return rows;
  }
  std::size_t Row() const { return row_; }
  std::size_t Column() const { return column_; }

 private:
  std::size_t columns_;
  std::vector<std::string> rows_{""};
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool wrap_pending_ = false;
};

// Every drawing in err matches pattern, there is at least one, and they leave the screen
// blank with the cursor at the start of its row (Wine leaves out the spaces that pad the line
// and erases in its own way).
void ExpectDrawnAndErased(const Screen& screen, const std::string& err,
                          const std::string& pattern) {
  EXPECT_EQ(screen.Rows(), std::vector<std::string>{""}) << err;
  EXPECT_EQ(screen.Row(), 0U) << err;
  EXPECT_EQ(screen.Column(), 0U) << err;
  const std::regex line(pattern);
  std::size_t drawn = 0;
  for (const std::string& part : Redraws(WithoutEscapes(err))) {
    if (part.find_first_not_of(' ') == std::string::npos) continue;  // blanked
    EXPECT_TRUE(std::regex_match(part, line)) << part;
    ++drawn;
  }
  EXPECT_GE(drawn, 1U) << err;
}

TEST(ProgressLine, RedrawnOnATerminalAndErasedAtTheEnd) {
  ScratchDir dir;
  WriteGigabyteInput(dir);
  const std::string out = Lines({kBanner, "Processed file [big.img]", "found IPS from 1 to 6"});

  RunOptions piped{{"big.img"}};
  HeldUp(piped);
  const RunResult plain = RunPatchsieve(dir, piped);
  EXPECT_EQ(plain.out, out);
  EXPECT_EQ(plain.err, "") << "standard error is no terminal";
  EXPECT_EQ(plain.exit_status, 0);

  RunOptions shown_options = piped;
  shown_options.stderr_terminal = true;
  const auto began = std::chrono::steady_clock::now();
  const RunResult shown = RunPatchsieve(dir, shown_options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(shown.out, out);
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"big.img", "big.img.1to6.ips"}));
  EXPECT_EQ(dir.Read("big.img.1to6.ips"), "PATCHEOF");

  if (TargetIsWindows()) {
    // Wine gives the program a console over the terminal it inherits, and draws that
    // console's text there in its own way; a terminal that tells no width is 80 columns to it.
    Screen screen(80);
    screen.Show(shown.err);
    ExpectDrawnAndErased(screen, shown.err, kLinePattern);
    return;
  }
  // "\r" and a line, as often as it was redrawn, then "\r", spaces over the longest, "\r".
  const std::vector<std::string> parts = Redraws(shown.err);
  ASSERT_GE(parts.size(), 4U) << shown.err;
  EXPECT_EQ(parts.front(), "");
  EXPECT_EQ(parts.back(), "");
  const std::regex line(kLinePattern);
  std::size_t widest = 0;
  for (std::size_t i = 1; i + 2 < parts.size(); ++i) {
    EXPECT_TRUE(std::regex_match(parts[i], line)) << parts[i];
    EXPECT_GE(parts[i].size(), widest) << "a shorter line is padded over the one before";
    widest = std::max(widest, parts[i].size());
  }
  EXPECT_EQ(parts[parts.size() - 2], std::string(widest, ' ')) << "the erase covers the line";
  // Four redraws a second at most, the first at once.
  EXPECT_LE(static_cast<double>(parts.size() - 3), 1 + 4 * took.count()) << took.count();
}

// patchsieve-check --find shows the same line through its scan and its walks, and erases it
// before its first line.
TEST(ProgressLine, ShownByFindAndErasedBeforeItsLines) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "a Windows process's age starts when Wine has started it, after the pause";
  }
  ScratchDir dir;
  WriteGigabyteInput(dir);
  RunOptions options{{"--find", "big.img"}};
  options.program = Program::kCheck;
  options.stderr_terminal = true;
  options.pause = std::chrono::milliseconds(1200);
  const RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, Lines({"found patch from 1 to 6: 0 records, 8 bytes"}));
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> parts = Redraws(result.err);
  ASSERT_GE(parts.size(), 4U) << result.err;
  EXPECT_EQ(parts.front(), "");
  EXPECT_TRUE(std::regex_match(parts[1], std::regex(kLinePattern))) << parts[1];
  EXPECT_EQ(parts[parts.size() - 2], std::string(parts[parts.size() - 3].size(), ' '));
  EXPECT_EQ(parts.back(), "");
}

const char* const kWineKeepsItsWidth =
    "Wine's console is not told of a new width of a terminal that is not the program's "
    "controlling terminal, and draws on at the width it started with";

struct NarrowTerminal {
  const char* name;
  unsigned short columns;
  unsigned short resized_columns;  // 0: the width stays
  Platforms platforms = {};
};

void PrintTo(const NarrowTerminal& c, std::ostream* os) { *os << c.name; }

class NarrowTerminalTest : public testing::TestWithParam<NarrowTerminal> {};

// Where the whole line does not fit, a shorter one is drawn, never wider than the terminal, so
// that each redraw lands on the row of the one before; at the end the line is blanked and the
// cursor is back at the start of that row, nothing left above it.
TEST_P(NarrowTerminalTest, LineFitsAndLeavesNoRowBehind) {
  const NarrowTerminal& c = GetParam();
  if (const char* why = WhyNotHere(c.platforms)) GTEST_SKIP() << why;
  ScratchDir dir;
  WriteGigabyteInput(dir);
  RunOptions options{{"big.img"}};
  HeldUp(options);
  options.stderr_terminal = true;
  options.terminal_columns = c.columns;
  options.resized_columns = c.resized_columns;
  const RunResult result = RunPatchsieve(dir, options);
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [big.img]", "found IPS from 1 to 6"}));
  EXPECT_EQ(result.exit_status, 0);

  const std::string_view err = result.err;
  std::size_t shown_at = c.resized_columns != 0 ? result.resized_after : err.size();
  Screen screen(c.columns);
  screen.Show(err.substr(0, shown_at));
  if (c.resized_columns != 0) {
    screen.Resize(c.resized_columns);
    screen.Show(err.substr(shown_at));
  }
  ExpectDrawnAndErased(screen, result.err, kAnyFormPattern);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NarrowTerminalTest,
    testing::Values(NarrowTerminal{"TwentyColumns", 20, 0}, NarrowTerminal{"ThirtyColumns", 30, 0},
                    NarrowTerminal{"FortyColumns", 40, 0},
                    NarrowTerminal{"NarrowedWhileShown", 40, 24, PosixOnly(kWineKeepsItsWidth)},
                    NarrowTerminal{"WidenedWhileShown", 24, 40}),
    [](const testing::TestParamInfo<NarrowTerminal>& info) { return info.param.name; });

TEST(ProgressLine, NothingForAScanUnderASecond) {
  ScratchDir dir;
  dir.Write("m.bin", "xPATCHabEOF");
  RunOptions options{{"m.bin"}};
  options.stderr_terminal = true;
  const auto began = std::chrono::steady_clock::now();
  const RunResult result = RunPatchsieve(dir, options);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.out, Lines({kBanner, "Processed file [m.bin]", "found IPS from 2 to 9"}));
  EXPECT_EQ(result.exit_status, 0);
  // The quiet second counts from the start of the process: where the machine took that long
  // to start it (Wine on a loaded one may), the line may show at once, and is erased.
  if (took < std::chrono::seconds(1)) {
    EXPECT_EQ(result.err, "");
  } else if (!result.err.empty()) {
    Screen screen(80);
    screen.Show(result.err);
    ExpectDrawnAndErased(screen, result.err, WholeLinePattern("11 B"));
  }
}

// The input cut short while the line shows: the fault handler erases it before the report.
TEST(ProgressLine, ErasedBeforeTheReportOfAFaultInTheScan) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows refuses to shorten a file that is mapped";
  ScratchDir dir;
  WriteGigabyteInput(dir);
  RunOptions options{{"big.img"}};
  options.stderr_terminal = true;
  HeldUp(options);
  const std::filesystem::path input = dir.path() / "big.img";
  bool cut = false;
  options.on_error_output = [&](const std::string& err) {
    if (cut || err.find("scanned") == std::string::npos) return;
    std::filesystem::resize_file(input, 0);
    cut = true;
  };
  const RunResult result = RunPatchsieve(dir, options);
  ASSERT_TRUE(cut) << "the line never showed";
  EXPECT_EQ(MaskedReport(result.out), Lines({kBanner, "Processed file [big.img]"}) +
                                          Report("EInOutError : Read past end of file"));
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"big.img"}));
  const std::vector<std::string> parts = Redraws(result.err);
  ASSERT_GE(parts.size(), 4U) << result.err;
  EXPECT_EQ(parts.back(), "");
  EXPECT_EQ(parts[parts.size() - 2], std::string(parts[parts.size() - 3].size(), ' '));
}

}  // namespace
