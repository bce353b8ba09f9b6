# Thin wrapper around CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build test test-big install uninstall package sample sanitize tsan fuzz fuzz-run clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The tests must be built: without GoogleTest the configure step stops with a message, and
# ctest fails when it finds no test.
test:
	cmake -S . -B $(BUILD) -DMORVA_REQUIRE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE big

# The tests of inputs beyond 4 GB: several minutes and about 18 GB free in the temporary directory.
test-big: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -L big

# morva to PREFIX/bin, its help file and the sample pickfile to PREFIX/share/morva, the
# sample user exits to PREFIX/lib/morva, the manual page to PREFIX/share/man/man1.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last install put down (the build's install_manifest.txt).
uninstall:
	cmake --build $(BUILD) --target uninstall

# A Debian package (morva_VERSION_ARCH.deb in the build directory), installing under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

# Sorts the bundled sample file by its first ten characters.
sample:
	cmake -S . -B $(BUILD) -DMORVA_REQUIRE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target morva
	cd examples && ../$(BUILD)/morva S C C SAMPLE.TXT SORTED.TXT V 1 10 C A 0 && cat SORTED.TXT

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DMORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The same under ThreadSanitizer (the threaded steps: read ahead, write behind, parallel sorts).
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DMORVA_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

# The fuzz targets as libFuzzer binaries under ASan and UBSan (needs clang), in build-fuzz.
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 600
FUZZ_TARGETS = parameter_file dbase_header reply_line delimited_field numeric_key
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DMORVA_FUZZ=ON -DMORVA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)

# Runs every target at once for FUZZ_SECONDS, each on a working copy of its seed corpus
# (absolute paths: the targets work in a directory of their own); the logs and any
# crashing inputs stay in build-fuzz/runs/<target>.
fuzz-run: fuzz
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/runs/$$t/corpus && cp tests/fuzz/corpus/$$t/* build-fuzz/runs/$$t/corpus/ ; \
	  ( cd build-fuzz/runs/$$t && ../../tests/fuzz/morva_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=$$PWD/ $$PWD/corpus > fuzz.log 2>&1 ; \
	      echo "exit $$?" >> fuzz.log ) & \
	done; wait
	for t in $(FUZZ_TARGETS); do echo "$$t:"; grep -E "stat::number_of_executed_units|^exit|ERROR|fuzz property" build-fuzz/runs/$$t/fuzz.log; done

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz
