# SPDX-License-Identifier: MIT
# Installation and packages: a Debian package for the native build, a ZIP for Windows.

# The programs install themselves (cmake/patchsieve_program.cmake); this adds what the
# packages hold beside them.

set(PATCHSIEVE_PACKAGE_MAINTAINER
  "patchsieve maintainers <maintainers@users.noreply.c-seed-118e307e.example>"
  CACHE STRING "Maintainer named in the packages: name <address>")

if(WIN32)
  # The ZIP unpacks to the programs, their README and the licence side by side. Notepad
  # wants CRLF.
  configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/LICENSE @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE DESTINATION .)
else()
  # Debian's copyright file in its machine-readable format, the licence's text taken from
  # LICENSE: each line indented by one space, an empty one written as " .".
  file(READ LICENSE license)
  string(FIND "${license}" "Permission is hereby granted" terms_start)
  string(SUBSTRING "${license}" ${terms_start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " DEP5_LICENSE " ${terms}")
  string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" DEP5_COPYRIGHT "${PATCHSIEVE_COPYRIGHT}")
  set(doc_dir ${CMAKE_BINARY_DIR}/doc)
  configure_file(packaging/copyright.in ${doc_dir}/copyright @ONLY)

  # The Debian changelog, made from CHANGELOG.md and compressed as Debian installs it.
  add_custom_command(OUTPUT ${doc_dir}/changelog.gz
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/debian_changelog.sh
      ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME} ${PATCHSIEVE_PACKAGE_MAINTAINER}
      ${doc_dir}/changelog
    COMMAND gzip -9 -n -f ${doc_dir}/changelog
    DEPENDS CHANGELOG.md packaging/debian_changelog.sh
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${doc_dir}/changelog.gz)
  install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PATCHSIEVE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${PATCHSIEVE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut IPS patches out of a larger binary file")
# Debian shows the description as it stands, so its lines are broken here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "patchsieve finds IPS patches (five bytes PATCH at the start, three bytes EOF"
  "at the end) buried in a larger binary file such as a disk image, a memory"
  "dump or a game archive. It pairs every PATCH with every later EOF, prints"
  "one line per pairing and writes each one to its own .ips file beside the"
  "input.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows)
  set(PATCHSIEVE_ZIP_FILE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  find_program(PATCHSIEVE_DPKG dpkg)
  find_program(PATCHSIEVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(PATCHSIEVE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # Named here rather than by CPack so that the package test knows the file to check.
  if(PATCHSIEVE_DPKG)
    execute_process(COMMAND ${PATCHSIEVE_DPKG} --print-architecture
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_DEBIAN_FILE_NAME
      ${PROJECT_NAME}_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
    set(PATCHSIEVE_DEB_FILE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_FILE_NAME})
  else()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  endif()
endif()

include(CPack)
