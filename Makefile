# Thin wrapper around CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build test install sample sanitize tsan clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# morva to PREFIX/bin, its help file and the sample pickfile to PREFIX/share/morva, the
# sample user exits to PREFIX/lib/morva, the manual page to PREFIX/share/man/man1.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Sorts the bundled sample file by its first ten characters.
sample: build
	cd examples && ../$(BUILD)/morva S C C SAMPLE.TXT SORTED.TXT V 1 10 C A 0 && cat SORTED.TXT

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DMORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The same under ThreadSanitizer (the threaded steps: read ahead, write behind, parallel sorts).
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DMORVA_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf $(BUILD) build-sanitize build-tsan
