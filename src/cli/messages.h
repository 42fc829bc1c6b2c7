#ifndef PATCHSIEVE_CLI_MESSAGES_H_
#define PATCHSIEVE_CLI_MESSAGES_H_

#include <string>
#include <string_view>

inline constexpr int kExitSuccess = 0;
// The argument names no file to carve; the run could not do its job.
inline constexpr int kExitNotFound = 2;

void PrintBanner();
void PrintUsage();
void PrintProcessedFile(const std::string& path);
void PrintNotFound(const std::string& path);

// What follows the last "\", "/" or ":" of path; all of it when it holds none.
std::string_view NamePart(std::string_view path);

#endif  // PATCHSIEVE_CLI_MESSAGES_H_
