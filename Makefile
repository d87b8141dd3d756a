# make run  : install dependencies, configure, build the program (only what it runs with) and start it
#             (ARGS="..." passes arguments)
# make test : install dependencies, configure, build and run the whole test suite
# make install PREFIX=DIR : build the program and install it with its resources, sounds, desktop file and icon
# SANITIZE=1 builds in Debug with AddressSanitizer and UndefinedBehaviorSanitizer (what CI runs).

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

PREFIX ?= /usr/local

.PHONY: run test build program install deps configure bench clean

run: program
	$(BUILD_DIR)/app/shell/quorvel $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

program: configure
	cmake --build $(BUILD_DIR) --target program -j $(JOBS)

install: program
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) $(GENERATOR) $(CONFIG); fi

deps:
	@scripts/install-deps

bench: deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON
	cmake --build build/release -j $(JOBS) --target benchmarks

clean:
	rm -rf build
