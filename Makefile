# Thin wrapper around CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test sample sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Sorts the bundled sample file by its first ten characters.
sample: build
	cd examples && ../$(BUILD)/morva S C C SAMPLE.TXT SORTED.TXT V 1 10 C A 0 && cat SORTED.TXT

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DMORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf $(BUILD) build-sanitize
