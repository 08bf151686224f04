# The two entry points of README.md. Both install what they need first:
# `make run` what the program needs, `make test` that and the rest.
BUILD ?= build
JOBS ?= $(shell nproc)
# Line tables only (-g1): backtraces and gdb still name functions and lines,
# while the build folder is a quarter of its size with full debug info (some
# 4 GB: every test program links the whole core library), which a CI machine
# with little free disk could not hold.
DEBUG_FLAGS = -O2 -g1 -DNDEBUG
# A plain CMake configure is a distribution's build of the product (no tests,
# warnings stay warnings); every build configured here is a developer's, in
# which a warning is an error, and each target below turns on what it needs.
CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(DEBUG_FLAGS)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(DEBUG_FLAGS)" \
  -DNORVALE_WERROR=ON

.PHONY: all deps deps-program deps-bench configure configure-bench configure-program build program test test-sanitize run bench clean

all: build

deps:
	@scripts/install-deps

deps-program:
	@scripts/install-deps program

deps-bench:
	@scripts/install-deps bench

# The program alone: no tests or benchmarks, so none of their packages. A
# build folder that `make test` already configured keeps its tests.
configure-program: deps-program
	@if grep -qx 'NORVALE_BUILD_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null; then \
	  $(CMAKE_CONFIGURE) >/dev/null; \
	else \
	  $(CMAKE_CONFIGURE) -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF -DNORVALE_FAULT_POINTS=OFF >/dev/null; \
	fi

program: configure-program
	@cmake --build $(BUILD) -j $(JOBS) --target norvale-program

# The tests build no benchmarks: they never run in CI, and `make bench`
# builds them.
configure: deps
	@$(CMAKE_CONFIGURE) -DNORVALE_BUILD_TESTS=ON -DNORVALE_BUILD_BENCH=OFF -DNORVALE_FAULT_POINTS=ON >/dev/null

configure-bench: deps-bench
	@$(CMAKE_CONFIGURE) -DNORVALE_BUILD_TESTS=ON -DNORVALE_BUILD_BENCH=ON -DNORVALE_FAULT_POINTS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build folder (build-san); slow, so not part of `make test`.
test-sanitize: deps
	@JOBS=$(JOBS) scripts/test-sanitize

run: program
	@scripts/run

bench: configure-bench
	@cmake --build $(BUILD) -j $(JOBS)
	@scripts/bench

clean:
	rm -rf $(BUILD)
