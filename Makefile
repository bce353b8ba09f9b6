# Thin wrapper around CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build test test-big install sample sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE big

# The tests of inputs beyond 4 GB: several minutes and about 18 GB free in the temporary directory.
test-big: build
	cd $(BUILD) && ctest --output-on-failure -L big

# morva to PREFIX/bin, its help file and the sample pickfile to PREFIX/share/morva, the
# sample user exits to PREFIX/lib/morva, the manual page to PREFIX/share/man/man1.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Sorts the bundled sample file by its first ten characters.
sample: build
	cd examples && ../$(BUILD)/morva S C C SAMPLE.TXT SORTED.TXT V 1 10 C A 0 && cat SORTED.TXT

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DMORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf $(BUILD) build-sanitize
