# SPDX-License-Identifier: MIT
# patchsieve_add_program(<name> DESCRIPTION <one line> SOURCES <file>... [LIBRARIES <target>...])
#
# Adds one program of the toolset in one call: the executable; on Windows its version
# resource (product, version, description, copyright); its install rule; and its manual page,
# man/<name>.1.in configured with the project's version into the build's man/ (and there
# compressed as Debian installs it). The program joins the global property
# PATCHSIEVE_PROGRAMS, from which the package tests take the files a package must hold.

function(patchsieve_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES;LIBRARIES")
  if(NOT arg_DESCRIPTION OR NOT arg_SOURCES)
    message(FATAL_ERROR "patchsieve_add_program(${name}) needs DESCRIPTION and SOURCES")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY PATCHSIEVE_PROGRAMS ${name})

  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.1.in ${page} @ONLY)

  if(WIN32)
    set(PROGRAM_NAME ${name})
    set(PROGRAM_DESCRIPTION ${arg_DESCRIPTION})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
      ${CMAKE_BINARY_DIR}/generated/${name}.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated/${name}.rc)
    # All 4 GiB of address space on 64-bit Windows.
    target_link_options(${name} PRIVATE -Wl,--large-address-aware)
    install(TARGETS ${name} RUNTIME DESTINATION .)
    return()
  endif()

  # The compiler's and the C run-time's identification strings: nothing a user needs.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${name}>
    VERBATIM)
  # -n leaves the name and time out of the header, so the same page compresses the same.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -k -f ${page}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${name}_manual_page ALL DEPENDS ${page}.gz)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
