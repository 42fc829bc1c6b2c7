// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_TESTS_SUPPORT_PROGRAM_WORDS_H_
#define PATCHSIEVE_TESTS_SUPPORT_PROGRAM_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

// The version of this build, and patchsieve's first line, which names it.
std::string Version();
std::string Banner();

// text cut at each line end ("\n", or "\r\n"), the ends left out; a last line without an end
// is kept too.
std::vector<std::string> SplitLines(std::string_view text);

#endif  // PATCHSIEVE_TESTS_SUPPORT_PROGRAM_WORDS_H_
