# A thin wrapper around CMake. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

PAYLOAD ?= demo

.PHONY: all deps build build-sanitized shipped run test bench dist clean clean-roots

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

# The installer as shipped, built in a Debian 11 root for glibc 2.17 and newer:
# $(BUILD)/shipped/vortilan-installer.
shipped: deps
	scripts/ship-build.sh $(BUILD)

run: build
	scripts/run-demo.sh $(BUILD)

# Every test, side by side: the end-to-end and shipping tests of $(BUILD) run the shipped
# installer, so that what users get is what is tested; those of $(BUILD)/sanitized run the
# sanitized one. The Debian roots are cached in /var/cache/vortilan-roots.
test: deps
	scripts/test-all.sh $(BUILD)

# Benchmarks against their baselines, built in release mode; the table goes to
# $(BUILD)/release/bench/results.md.
# Today's single-threaded copier, taken from the history, is measured beside the copier.
BASELINE_COPIER ?= 5c11a0b
bench: deps
	mkdir -p $(BUILD)/release
	git show $(BASELINE_COPIER):src/copy.cxx >$(BUILD)/release/baseline_copy.cxx || rm -f $(BUILD)/release/baseline_copy.cxx
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release \
	  -DBASELINE_COPY="$$([ -s $(BUILD)/release/baseline_copy.cxx ] && realpath $(BUILD)/release/baseline_copy.cxx)"
	cmake --build $(BUILD)/release -j $(JOBS) --target all bare_window time_window install_bench
	scripts/with-x.sh bench/run.sh $(BUILD)/release

# The archive for end users; PAYLOAD=DIR packs the _0, _1, _2 found in DIR.
dist: shipped
	scripts/dist.sh $(BUILD)/shipped/vortilan-installer $(PAYLOAD) $(BUILD)/dist

# The build tree only; the cached Debian roots stay (clean-roots removes them).
clean:
	rm -rf $(BUILD)

clean-roots:
	scripts/roots.sh remove
