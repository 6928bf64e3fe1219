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

# ctest names the tests it skipped; tests/report-skips then says why, from their output.
unit: build
	@rm -f $(BUILD)/Testing/junit.xml
	ctest --preset default -j $(JOBS) --output-junit $(CURDIR)/$(BUILD)/Testing/junit.xml \
	  $(CTEST_ARGS); status=$$?; \
	  tests/report-skips $(BUILD)/Testing/junit.xml "normal build"; exit $$status

asan: deps
	cmake --preset asan $(CMAKE_ARGS)
	cmake --build --preset asan -j $(JOBS)
	@rm -f $(ASAN_BUILD)/Testing/junit.xml
	ctest --preset asan -j $(JOBS) --output-junit $(CURDIR)/$(ASAN_BUILD)/Testing/junit.xml \
	  $(CTEST_ARGS); status=$$?; \
	  tests/report-skips $(ASAN_BUILD)/Testing/junit.xml "ASan + UBSan build"; exit $$status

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
