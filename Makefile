# Thin wrapper over CMake. `make demo` runs the tool on a scratch copy of the
# samples; `make test` runs every test: plainly with each compiler, under the
# sanitizers, fuzzed, and under valgrind.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# The plain suite runs with each of these compilers, warnings as errors: the first
# one in build/ (which `make all`, the sanitizer and valgrind stages use too), every
# other one in build-NAME/.
COMPILERS ?= g++ clang++
FIRST_COMPILER = $(firstword $(COMPILERS))
OTHER_COMPILERS = $(wordlist 2,$(words $(COMPILERS)),$(COMPILERS))
CMAKE_TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DTOVREK_WERROR=ON
FUZZ_SECONDS ?= 60

.PHONY: windows test-windows package-windows check site-table all release demo demo-utf8 test test-plain test-compilers test-sanitize test-tsan test-fuzz test-valgrind test-crash test-crash-sed bench install uninstall package clean

all:
	cmake -S . -B build $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$(FIRST_COMPILER)
	cmake --build build -j $(JOBS)

# The Release build of the tool alone, as installed and packaged; the benchmarks
# share its folder and are built only by `make bench`.
CMAKE_RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DTOVREK_BUILD_TESTS=OFF
release:
	cmake -S . -B build-release $(CMAKE_RELEASE_FLAGS) -DTOVREK_BUILD_BENCH=OFF
	cmake --build build-release -j $(JOBS) --target tovrek tovrek-utf8

# tovrek.exe for 64-bit Windows, cross-built with mingw-w64 (posix threads), static,
# warnings as errors, with the unit tests that hold there.
WINDOWS_FLAGS = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DTOVREK_WERROR=ON
windows:
	cmake -S . -B build-windows $(WINDOWS_FLAGS)
	cmake --build build-windows -j $(JOBS)

# A zip for Windows users: tovrek.exe, the README, the licence and the manual as text,
# the same bytes from every build of one commit (see packaging/windows_zip.sh).
package-windows:
	cmake -S . -B build-windows $(WINDOWS_FLAGS)
	cmake --build build-windows -j $(JOBS) --target tovrek
	bash packaging/windows_zip.sh . build-windows

# tovrek.exe under wine: its unit tests, and the end-to-end tables that run it in a
# pseudo terminal beside the Linux tool (build-wine/). wine gets a prefix of its own
# there, set up once per run, and says nothing of itself. Skipped, with a line saying
# so, where mingw-w64 or wine is missing.
WINE_ENV = WINEPREFIX="$(CURDIR)/build-wine/wineprefix" WINEDEBUG=-all
test-windows:
	@if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then \
	  echo "test-windows: SKIPPED: needs mingw-w64 (x86_64-w64-mingw32-g++-posix) and wine"; exit 0; fi; \
	$(MAKE) windows && \
	cmake -S . -B build-wine $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$(FIRST_COMPILER) \
	  -DTOVREK_WINDOWS_EXE="$(CURDIR)/build-windows/tovrek.exe" && \
	cmake --build build-wine -j $(JOBS) --target tovrek tovrek_wine_tests && \
	mkdir -p build-wine/wineprefix && $(WINE_ENV) wineboot -i >/dev/null 2>&1 && \
	$(WINE_ENV) ctest --test-dir build-windows --output-on-failure && \
	($(WINE_ENV) $(call RUN_CTEST,build-wine,-L wine))

demo: release
	rm -rf build-release/demo
	mkdir -p build-release/demo
	cp examples/* build-release/demo/
	cd build-release/demo && ../tovrek $(ARGS)

# The same, shown in UTF-8 through the companion.
demo-utf8: release
	rm -rf build-release/demo
	mkdir -p build-release/demo
	cp examples/* build-release/demo/
	cd build-release/demo && ../tovrek-utf8 $(ARGS)

test: test-plain test-compilers test-sanitize test-tsan test-fuzz test-valgrind test-crash test-windows

# Where many look first: the same as `make test`.
check: test

# Runs the tests of build folder $(1) (more ctest arguments in $(2)); then names each
# skipped test with its reason, which ctest's summary leaves out.
RUN_CTEST = ctest --test-dir $(1) --output-on-failure -j $(JOBS) $(2); status=$$?; \
  bash tests/skip_reasons.sh $(1); exit $$status

# Builds and runs the plain suite with compiler $$cxx in folder $$dir.
PLAIN_SUITE = cmake -S . -B $$dir $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$$cxx && \
  cmake --build $$dir -j $(JOBS) && ($(call RUN_CTEST,$$dir))

test-plain:
	cxx=$(FIRST_COMPILER) dir=build; $(PLAIN_SUITE)

test-compilers:
	for cxx in $(OTHER_COMPILERS); do dir=build-$$(basename $$cxx); $(PLAIN_SUITE) || exit 1; done

test-sanitize:
	cmake -S . -B build-sanitize $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$(FIRST_COMPILER) -DTOVREK_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	$(call RUN_CTEST,build-sanitize)

# The tool's disk helper is a second thread: the unit and end-to-end tests once more
# with ThreadSanitizer, whose report on a race turns the tool's status into 66.
# ThreadSanitizer holds back a signal that lands just before a blocking wait until
# that wait ends, so the tests that signal or stop the tool while it waits (at its
# key prompt, before any second thread, at the pause, or stopped in the background
# for the terminal) could wait forever here, and a tool whose terminal hangs up meets
# the hang-up in its key wait before the held-back SIGHUP; the other stages run them.
TSAN_SKIP = Companion.TheUsersSideGoneHangsUpTheToolsTerminal|Startup.TerminalModeIsPutBackAfterEveryEnd|Ends.StopAndContinueAtThePromptTakesOneKeyWithoutEnter|Ends.StopThatTheSystemDropsLeavesThePromptInKeyMode|Ends.StopAndContinueMidRunGoesOn|Ends.BackgroundRunEndsAsTheSignalThatTheShellSends
test-tsan:
	cmake -S . -B build-tsan $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$(FIRST_COMPILER) -DTOVREK_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 $(TSAN_OPTIONS)" \
	  $(call RUN_CTEST,build-tsan,-E '$(TSAN_SKIP)')

# The end-to-end runs once more with the tool under valgrind; any error it finds
# turns the tool's exit status into 1, which no test expects. No debugger link: its
# files in /tmp are named by process number alone and outlive a killed run, so a
# later run as another user with that number reused would fail to start.
VALGRIND = valgrind -q --vgdb=no --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
test-valgrind: test-plain
	TOVREK_TEST_WRAPPER="$(VALGRIND)" TOVREK_TEST_TIME_SCALE=20 \
	  $(call RUN_CTEST,build,-L e2e)

# A short fuzzing run of each target from the committed seeds, with a fixed seed;
# what it finds, and the input of any crash, stays under build-fuzz/, never in the
# repository.
test-fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_TEST_FLAGS) -DTOVREK_FUZZ=ON -DTOVREK_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_line_reader fuzz_flip_line
	for target in line_reader flip_line; do \
	  rm -rf build-fuzz/corpus-$$target build-fuzz/artifacts-$$target && \
	  mkdir -p build-fuzz/corpus-$$target build-fuzz/artifacts-$$target && \
	  ./build-fuzz/fuzz/fuzz_$$target -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    -artifact_prefix=build-fuzz/artifacts-$$target/ \
	    -dict=fuzz/tokens.dict -print_final_stats=1 build-fuzz/corpus-$$target fuzz/corpus/$$target \
	    > build-fuzz/fuzz-$$target.log 2>&1; status=$$?; \
	  tail -n 12 build-fuzz/fuzz-$$target.log; [ $$status -eq 0 ] || exit 1; \
	done

# Power cuts: a small virtual machine runs the tool on ext4 (with a journal and without
# one), xfs and btrfs disks whose writes are logged, and every disk state a cut could
# leave is checked (root only; skipped with a message otherwise). test-crash-sed runs
# the same on sed -i, to compare.
test-crash:
	bash tests/crash/run.sh build-crash tovrek

test-crash-sed:
	bash tests/crash/run.sh build-crash-sed sed

# After a row is added to driver/checksites.h: writes the check-site table into
# README.md and doc/tovrek.1, as the test CheckSites.TablesInReadmeAndManualPageAreTheHeaders wants.
site-table:
	cmake -S . -B build $(CMAKE_TEST_FLAGS) -DCMAKE_CXX_COMPILER=$(FIRST_COMPILER)
	cmake --build build -j $(JOBS) --target tovrek_site_table
	bash tests/site_table.sh update build/tests/tovrek_site_table .

clean:
	rm -rf build build-release build-windows build-wine build-sanitize build-tsan build-fuzz build-crash build-crash-sed $(foreach cxx,$(OTHER_COMPILERS),build-$(notdir $(cxx)))

# The benchmarks, never part of make test. As root tovrek_compare also mounts journaled
# ext4 and XFS loop images from /dev/shm under build-release/bench-work and removes
# them at its end; BENCH_ARGS="--fs disk" keeps it to this disk, "--reps 5
# --large-reps 3" takes more runs.
bench:
	cmake -S . -B build-release $(CMAKE_RELEASE_FLAGS) -DTOVREK_BUILD_BENCH=ON
	cmake --build build-release -j $(JOBS)
	./build-release/bench/tovrek_line_throughput 256
	./build-release/bench/tovrek_key_sequence
	./build-release/bench/tovrek_compare $(BENCH_ARGS) build-release/bench-work

# PREFIX and DESTDIR as usual. The install records what it put where (DESTDIR
# included) in INSTALL_RECORD; uninstall removes exactly that and nothing else. A
# PREFIX or DESTDIR given to uninstall must match the recorded ones.
INSTALL_RECORD = build-release/install-record.txt
install: release
	bash packaging/installer.sh install build-release $(INSTALL_RECORD) "$(PREFIX)" "$(DESTDIR)"

UNINSTALL_CHECKS = $(if $(filter-out default file,$(origin PREFIX)),--prefix "$(PREFIX)") \
                   $(if $(DESTDIR),--destdir "$(DESTDIR)")
uninstall:
	bash packaging/installer.sh uninstall $(INSTALL_RECORD) $(strip $(UNINSTALL_CHECKS))

# Reproducible: the same commit gives the same bytes in any folder, under any umask
# (cpack gives the members of the .deb the umask's mode); see packaging/reproducible.cmake.
package: release
	cd build-release && umask 022 && cpack -G DEB
