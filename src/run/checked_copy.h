// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_RUN_CHECKED_COPY_H_
#define PATCHSIEVE_RUN_CHECKED_COPY_H_

// The copy of a stretch of the input into a file, under a check of what the stretch must
// still hold: the input may change while it is copied, and what is written must be what was
// found. A change is a failed read of the input, and the file is not finished.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "carve/patch_candidate.h"
#include "formats/copy_check.h"
#include "formats/input_bytes.h"
#include "run/input.h"
#include "run/output_store.h"

// A candidate's "PATCH" at its start and "EOF" at its end.
std::unique_ptr<CopyCheck> CandidateEndsCheck(std::uint64_t length);
// Copies the length bytes of input from start into sink a piece at a time, each piece check
// reads through copy, the run's own, so that what is written is what was checked. Leaves the
// sink unfinished.
void CopyChecked(const Input& input, InputBytes& reader, std::uint64_t start, std::uint64_t length,
                 CopyCheck& check, std::vector<char>& copy, OutputSink& sink);

#endif  // PATCHSIEVE_RUN_CHECKED_COPY_H_
