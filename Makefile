# make run  : install dependencies, configure, build and start the program (ARGS="..." passes arguments)
# make test : install dependencies, configure, build and run the whole test suite
# SANITIZE=1 builds in Debug with AddressSanitizer and UndefinedBehaviorSanitizer (what CI runs).
# make fuzz : build the libFuzzer targets under fuzz/ with clang (build/fuzz/fuzz/<target>); FUZZ_SECONDS=N then
#             runs each for N seconds on its corpus (CI: a few)

SANITIZE ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build/asan
  CONFIG := -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
else
  BUILD_DIR ?= build/debug
  CONFIG := -DCMAKE_BUILD_TYPE=Debug
endif
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

FUZZ_CC ?= clang
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 0

.PHONY: run test build deps configure bench fuzz clean

run: build
	$(BUILD_DIR)/app/shell/quorvel $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) $(GENERATOR) $(CONFIG); fi

deps:
	@scripts/install-deps

bench: deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON
	cmake --build build/release -j $(JOBS) --target benchmarks

fuzz: deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@if [ "$(FUZZ_SECONDS)" != 0 ]; then scripts/run-fuzz build/fuzz/fuzz $(FUZZ_SECONDS); fi

clean:
	rm -rf build
