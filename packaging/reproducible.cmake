# Read by cpack before it makes the package: every time stamp in the .deb (its
# members, the entries of both archives) is SOURCE_DATE_EPOCH, which cpack honours.
# Unless the caller set one, it is the time of the last commit; outside a git
# checkout, the date of the changelog's entry. Owners (root) and the order of the
# entries are fixed by cpack itself, the modes by the install rules and
# debian_files.cmake.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # Only a checkout of its own counts: sources unpacked inside another repository
  # would take that one's time.
  execute_process(COMMAND git -C "${CPACK_TOVREK_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(epoch "")
  if(top AND top STREQUAL CPACK_TOVREK_SOURCE_DIR)
    execute_process(COMMAND git -C "${CPACK_TOVREK_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_TOVREK_CHANGELOG}" signature REGEX "^ -- ")
    string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${signature}")
    execute_process(COMMAND date -d "${changelog_date}" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
