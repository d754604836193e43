# Thin wrapper over CMake. `make demo` runs the tool on a scratch copy of the
# samples; `make test` runs every test, plainly and under the sanitizers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DTOVREK_WERROR=ON
FUZZ_SECONDS ?= 60

.PHONY: all release demo demo-utf8 test test-plain test-sanitize test-fuzz test-valgrind bench install uninstall package clean

all:
	cmake -S . -B build $(CMAKE_TEST_FLAGS)
	cmake --build build -j $(JOBS)

release:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOVREK_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target tovrek tovrek-utf8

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

test: test-plain test-sanitize test-fuzz test-valgrind

test-plain:
	cmake -S . -B build $(CMAKE_TEST_FLAGS)
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize $(CMAKE_TEST_FLAGS) -DTOVREK_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The end-to-end runs once more with the tool under valgrind; any error it finds
# turns the tool's exit status into 1, which no test expects.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
test-valgrind: test-plain
	TOVREK_TEST_WRAPPER="$(VALGRIND)" TOVREK_TEST_TIME_SCALE=20 \
	  ctest --test-dir build -L e2e --output-on-failure -j $(JOBS)

# A short fuzzing run of each target from the committed seeds, with a fixed seed;
# what it finds is kept in a scratch corpus, never in the repository.
test-fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_TEST_FLAGS) -DTOVREK_FUZZ=ON -DTOVREK_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_line_reader fuzz_flip_line
	for target in line_reader flip_line; do \
	  rm -rf build-fuzz/corpus-$$target && mkdir -p build-fuzz/corpus-$$target && \
	  ./build-fuzz/fuzz/fuzz_$$target -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    -dict=fuzz/tokens.dict -print_final_stats=1 build-fuzz/corpus-$$target fuzz/corpus/$$target \
	    > build-fuzz/fuzz-$$target.log 2>&1; status=$$?; \
	  tail -n 12 build-fuzz/fuzz-$$target.log; [ $$status -eq 0 ] || exit 1; \
	done

clean:
	rm -rf build build-release build-sanitize build-fuzz

bench: release
	cmake --build build-release -j $(JOBS)
	./build-release/bench/tovrek_line_throughput 256
	./build-release/bench/tovrek_compare $(BENCH_ARGS) build-release/bench-work

# PREFIX and DESTDIR as usual; the manifest of the last install drives uninstall
# (give it the same DESTDIR).
install: release
	DESTDIR="$(DESTDIR)" cmake --install build-release --prefix "$(PREFIX)"

uninstall:
	@test -f build-release/install_manifest.txt || { echo "nothing installed from this tree"; exit 1; }
	sed 's|^|$(DESTDIR)|' build-release/install_manifest.txt | xargs -d '\n' rm -f --

package: release
	cd build-release && cpack -G DEB
