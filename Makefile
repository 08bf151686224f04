# The two entry points of README.md. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-sanitize run bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build folder (build-san); slow, so not part of `make test`.
test-sanitize: deps
	@JOBS=$(JOBS) scripts/test-sanitize

run: build
	@scripts/run

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD)
