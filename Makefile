# A thin wrapper around CMake. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

PAYLOAD ?= demo

.PHONY: all deps build build-sanitized run test bench dist clean

all: build

deps:
	scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The same installer with AddressSanitizer and UndefinedBehaviorSanitizer, for the tests.
build-sanitized: deps
	cmake -S . -B $(BUILD)/sanitized -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD)/sanitized -j $(JOBS)

run: build
	scripts/run-demo.sh $(BUILD)

test: build build-sanitized
	scripts/with-x.sh scripts/run-tests.sh $(BUILD) $(BUILD)/sanitized

# Benchmarks against their baselines, built in release mode; the table goes to
# $(BUILD)/release/bench/results.md.
bench: deps
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)
	scripts/with-x.sh bench/run.sh $(BUILD)/release

# The archive for end users; PAYLOAD=DIR packs the _0, _1, _2 found in DIR.
dist: build
	scripts/dist.sh $(BUILD)/vortilan-installer $(PAYLOAD) $(BUILD)/dist

clean:
	rm -rf $(BUILD)
