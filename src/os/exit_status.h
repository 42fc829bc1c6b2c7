#ifndef PATCHSIEVE_OS_EXIT_STATUS_H_
#define PATCHSIEVE_OS_EXIT_STATUS_H_

// Every status the programs end with. It sits in the OS layer because its fault handlers end
// the process too, and every layer may include it.

inline constexpr int kExitSuccess = 0;
// The argument names no file to carve; the run could not do its job.
inline constexpr int kExitNotFound = 2;
// A file or console operation failed, or memory ran out; the failure report says which.
inline constexpr int kExitFailure = 217;

#endif  // PATCHSIEVE_OS_EXIT_STATUS_H_
