# SPDX-License-Identifier: MIT
# The quick start's demo: carves the shipped sample in a folder of its own, then lets
# patchsieve-check -l pick the IPS patch among the candidates. Needs nothing but CMake.
#
#   cmake -D DEMO_DIR=DIR -D PATCHSIEVE=PROGRAM -D PATCHSIEVE_CHECK=PROGRAM -D SAMPLE=FILE
#         -P demo.cmake
#
# DIR is emptied first. Each program's line is shown as a shell would show it, then what the
# program prints.
foreach(variable IN ITEMS DEMO_DIR PATCHSIEVE PATCHSIEVE_CHECK SAMPLE)
  if(NOT ${variable})
    message(FATAL_ERROR "demo.cmake: ${variable} is not set")
  endif()
endforeach()

# Prints one line on standard output, where the programs print theirs.
function(say line)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
endfunction()

file(REMOVE_RECURSE "${DEMO_DIR}")
file(MAKE_DIRECTORY "${DEMO_DIR}")
file(COPY_FILE "${SAMPLE}" "${DEMO_DIR}/sample.bin")

say("$ patchsieve sample.bin")
execute_process(COMMAND "${PATCHSIEVE}" sample.bin
  WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "demo: patchsieve ended with status ${status}")
endif()

# The names as a shell expands sample.bin.*.ips: in byte order.
file(GLOB candidates RELATIVE "${DEMO_DIR}" "${DEMO_DIR}/sample.bin.*.ips")
list(SORT candidates)
if(NOT candidates)
  message(FATAL_ERROR "demo: patchsieve wrote no candidate into ${DEMO_DIR}")
endif()
say("$ patchsieve-check -l sample.bin.*.ips")
# Status 1 says that some candidate is not a patch, which is what the sample shows.
execute_process(COMMAND "${PATCHSIEVE_CHECK}" -l ${candidates}
  WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 AND NOT status EQUAL 1)
  message(FATAL_ERROR "demo: patchsieve-check ended with status ${status}")
endif()

list(LENGTH candidates count)
say("${count} candidates in ${DEMO_DIR}; patchsieve-check -l named the patches among them.")
