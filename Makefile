# Thin wrapper: everything real lives in CMake (CMakePresets.json) and scripts/.
# The presets fix the folders: build/ (normal, and the package in build/package/),
# build-asan/ (sanitizers), build-fuzz/ (fuzzers); the names below follow them.
BUILD      := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Extra ctest arguments, e.g. CTEST_ARGS="-LE install" where installing packages is not allowed.
CTEST_ARGS ?=

.PHONY: all deps build test unit asan fuzz package demo clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_ARGS)
	cmake --build --preset default -j $(JOBS)

unit: build
	ctest --preset default -j $(JOBS) $(CTEST_ARGS)

asan: deps
	cmake --preset asan $(CMAKE_ARGS)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

fuzz: deps
	scripts/run-fuzz $(FUZZ_BUILD)

# The Debian package of the normal build: build/package/quillon-updater_<version>_<arch>.deb
package: build
	cpack --preset package

# Every test (with the package's checks and its install test), then the whole suite again
# under ASan + UBSan, then the bounded fuzz runs.
test: unit asan fuzz

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
