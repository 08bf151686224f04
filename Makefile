# The two entry points of README.md. Both install what they need first:
# `make run` what the program needs, `make test` that and the rest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps deps-program configure configure-program build program test test-sanitize run bench clean

all: build

deps:
	@scripts/install-deps

deps-program:
	@scripts/install-deps program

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

configure: deps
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

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD)
