// SPDX-License-Identifier: MIT
// Writes the example patches of examples/ that README.md's four formats section checks.
//
//   build/release/tests/write_examples examples

#include "example_files.h"
#include "named_files.h"

int main(int argc, char** argv) {
  return WriteNamedFiles(argc, argv, "write_examples", ExampleFiles());
}
