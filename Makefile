# Thin wrapper over CMake. `make demo` runs the tool on a scratch copy of the
# samples; `make test` runs every test, plainly and under the sanitizers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DTOVREK_WERROR=ON

.PHONY: all release demo test test-plain test-sanitize bench install uninstall package clean

all:
	cmake -S . -B build $(CMAKE_TEST_FLAGS)
	cmake --build build -j $(JOBS)

release:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOVREK_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target tovrek

demo: release
	rm -rf build-release/demo
	mkdir -p build-release/demo
	cp examples/* build-release/demo/
	cd build-release/demo && ../tovrek $(ARGS)

test: test-plain test-sanitize

test-plain:
	cmake -S . -B build $(CMAKE_TEST_FLAGS)
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize $(CMAKE_TEST_FLAGS) -DTOVREK_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-release build-sanitize

bench: release
	cmake --build build-release -j $(JOBS)
	./build-release/bench/tovrek_line_throughput 256

# PREFIX and DESTDIR as usual; the manifest of the last install drives uninstall
# (give it the same DESTDIR).
install: release
	DESTDIR="$(DESTDIR)" cmake --install build-release --prefix "$(PREFIX)"

uninstall:
	@test -f build-release/install_manifest.txt || { echo "nothing installed from this tree"; exit 1; }
	sed 's|^|$(DESTDIR)|' build-release/install_manifest.txt | xargs -d '\n' rm -f --

package: release
	cd build-release && cpack -G DEB
