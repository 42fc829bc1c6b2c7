// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_OS_EXIT_STATUS_H_
#define PATCHSIEVE_OS_EXIT_STATUS_H_

// Every status the programs end with. It sits in the OS layer because its fault handlers end
// the process too, and every layer may include it.

inline constexpr int kExitSuccess = 0;
// The argument names no file to carve; the run could not do its job.
inline constexpr int kExitNotFound = 2;
// A file or console operation failed, or memory ran out; the failure report says which.
inline constexpr int kExitFailure = 217;

// patchsieve-check's, as grep and cmp use them: every file is a patch (or a patch was found),
// one is not (or none was found), and a file could not be read or written or the arguments
// are wrong, which outweighs the one before.
inline constexpr int kExitAllPatches = 0;
inline constexpr int kExitNotAllPatches = 1;
inline constexpr int kExitTrouble = 2;

#endif  // PATCHSIEVE_OS_EXIT_STATUS_H_
