# tovrek.exe: the same modules as on Linux over the platform layer's Windows sources,
# linked static, so the one file runs on any 64-bit Windows without other files.
set(TOVREK_WINDOWS_PLATFORM_SOURCES
  platform/winsupport_win32.cpp
  platform/errors.cpp
  platform/entrykind_win32.cpp
  platform/files_win32.cpp
  platform/diskhelper_win32.cpp
  platform/flushers_win32.cpp
  platform/committer_win32.cpp
  platform/metadata_win32.cpp
  platform/partialwork_win32.cpp
  platform/replaceable_win32.cpp
  platform/dirsearch_win32.cpp
  platform/consolekeys.cpp
  platform/terminal_win32.cpp
  platform/signals_win32.cpp
  platform/charset_win32.cpp
)
# 64-bit file offsets; the wide (UTF-16) forms of the system's calls; Windows 7 on.
add_compile_definitions(_FILE_OFFSET_BITS=64 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++)
# The optimised builds check string calls (_FORTIFY_SOURCE); under mingw-w64 those
# checks live in libssp, linked static here like the rest. Where the compiler has no
# libssp, the calls are built unchecked, so that such a build still links.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libssp.a
                OUTPUT_VARIABLE TOVREK_LIBSSP OUTPUT_STRIP_TRAILING_WHITESPACE)
if(IS_ABSOLUTE "${TOVREK_LIBSSP}" AND EXISTS "${TOVREK_LIBSSP}")
  link_libraries(ssp)
else()
  add_compile_options(-U_FORTIFY_SOURCE)
endif()

add_library(tovrek_core STATIC ${TOVREK_PORTABLE_SOURCES} ${TOVREK_WINDOWS_PLATFORM_SOURCES})
target_include_directories(tovrek_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(tovrek_core PRIVATE TOVREK_VERSION="${PROJECT_VERSION}")

add_executable(tovrek driver/main.cpp)
target_link_libraries(tovrek PRIVATE tovrek_core)
# A build of one commit gives the same bytes: no time stamp in the file's header. Linked
# stripped (-s): the static runtime's debugging sections would triple its size, and a
# strip afterwards would write the time of the strip into that header.
target_link_options(tovrek PRIVATE -Wl,--no-insert-timestamp -s)

# The unit tests that hold on Windows too, with googletest built from its sources
# (Debian's libgtest-dev ships them), run under wine.
if(TOVREK_BUILD_TESTS)
  set(TOVREK_GTEST_SOURCES /usr/src/googletest/googletest CACHE PATH "googletest's sources")
  enable_testing()
  add_library(tovrek_gtest STATIC ${TOVREK_GTEST_SOURCES}/src/gtest-all.cc
                                  ${TOVREK_GTEST_SOURCES}/src/gtest_main.cc)
  target_include_directories(tovrek_gtest SYSTEM PUBLIC ${TOVREK_GTEST_SOURCES}/include
                                                 PRIVATE ${TOVREK_GTEST_SOURCES})
  # googletest's own code is not held to the tool's warnings.
  target_compile_options(tovrek_gtest PRIVATE -w)
  add_executable(tovrek_unit_tests
    textcase/textcase_test.cpp
    driver/arguments_test.cpp
    driver/failstop_test.cpp
    driver/keyreader_test.cpp
    platform/consolekeys_test.cpp
    platform/searchorder_test.cpp
    platform/files_win32_test.cpp
    platform/signals_win32_test.cpp
  )
  target_link_libraries(tovrek_unit_tests PRIVATE tovrek_core tovrek_gtest)
  # Runs tovrek.exe and shows the console's code page before and after, for the
  # end-to-end tests under wine.
  add_executable(tovrek_console_probe tests/windows_console_probe.cpp)
  target_link_options(tovrek_console_probe PRIVATE -municode)
  # The console's closing needs a console, which wine gives a program only on a
  # terminal: the end-to-end tests run that one in a pseudo terminal.
  add_test(NAME WindowsUnitTests COMMAND tovrek_unit_tests
           --gtest_filter=-ConsoleEvents.ClosingTheConsoleEndsAsAHangUpWithTheConsolePutBack)
  set_tests_properties(WindowsUnitTests PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
