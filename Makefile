# make run  : install dependencies, configure, build the program (only what it runs with) and start it
#             (ARGS="..." passes arguments)
# make test : install dependencies, configure, build and run the whole test suite
# make install PREFIX=DIR : build the program in release mode (build/install) and install it, stripped, with its
#             resources, sounds, desktop file and icons (hicolor: 16 to 256 pixels and scalable)
# SANITIZE=1 builds in Debug with AddressSanitizer and UndefinedBehaviorSanitizer (what CI runs).
# SANITIZE=thread builds in Debug with ThreadSanitizer; `make test` then builds and runs only the tests of the
# program's threads (worker threads, the session list, the sound thread, the modem passthrough, the message loop,
# the popup animation, accessible objects released on several threads) and of the engine's (errors raised at once,
# file handles, collation maps, the bitmap pool and temporary names shared by threads, and the remote client against
# the test server, which serves each session on a thread of its own), with the suppressions of scripts/tsan.supp.
# make fuzz : build the libFuzzer targets under fuzz/ with clang (build/fuzz/fuzz/<target>); FUZZ_SECONDS=N then
#             runs each for N seconds on its corpus (CI: a few). CLANG_CHECK=1 (CI) then compiles every other
#             translation unit (tests, tools, the program, the benchmarks), and the text of each unity file's
#             sources as one file, with clang for its warnings only (-fsyntax-only, -Werror), so that a warning only
#             clang gives cannot pass unseen.
# make check-long : the checks too long for CI (see the README): the whole tree built in release (build/release-all),
#             for the warnings only the optimiser gives; the maintenance kill harness at its full count (200 kills),
#             the crash harnesses, the harness of kills after a failed read or write and the power-cut harness at
#             ten times CI's runs, writers, a maintenance and a reader at once on one folder for 30 rounds, 500 starts and exits of the
#             program, and the failed-read-and-write matrix of commits and maintenance at every fault point, in the
#             build that SANITIZE names (as for `make test`); then the grid input fuzz target (`make fuzz`) for
#             GRID_FUZZ_SECONDS (default 600) instead of CI's few.

SANITIZE ?= 0
JOBS ?= $(shell nproc)
TSAN_TARGETS := quorvel_platform_rtl_tests quorvel_platform_winsys_tests quorvel_platform_sound_tests \
                quorvel_app_telephony_tests novrix_datasets_tests quorvel_ui_toolbar_tests \
                quorvel_platform_access_tests novrix_errors_tests novrix_storage_tests novrix_support_tests \
                remote_test_server_tests
TSAN_TESTS := ^(quorvel_platform_rtl|quorvel_platform_winsys|quorvel_platform_sound|quorvel_app_telephony|novrix_datasets|quorvel_ui_toolbar|quorvel_platform_access|novrix_errors|novrix_storage|novrix_support|remote_test_server)\.
TSAN_FILTER := TThread.*:NestedLoops.*:LoopExceptions.*:ThreadCallOvers.*:PlaySoundTest.*:PassthroughTest.*:SessionTest.*:PopupAnimation.*:AccessibleObjectRelease.*:AccessibleBars.ObjectsReleased*:EngineError.Threads*:FileHandlerThreads.*:CharMapCache.IsSafeUnderEightThreads:RecordsBitmapStack.ProcessWidePoolIsSharedByThreads:TempFileNames.*Threads:Remote*
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build/asan
  CONFIG := -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
else ifeq ($(SANITIZE),thread)
  BUILD_DIR ?= build/tsan
  CONFIG := -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE_THREAD=ON
else
  BUILD_DIR ?= build/debug
  CONFIG := -DCMAKE_BUILD_TYPE=Debug
endif
# BENCH=1 also builds the benchmarks in that build folder (CI compiles them with the sanitizers' build); `make bench`
# builds them in release to run them.
BENCH ?= 0
ifeq ($(BENCH),1)
  CONFIG += -DQUORVEL_BENCH=ON
endif
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

PREFIX ?= /usr/local
FUZZ_CC ?= clang
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 0
GRID_FUZZ_SECONDS ?= 600
CLANG_CHECK ?= 0

.PHONY: run test build program install deps configure bench fuzz check-long clean

run: program
	$(BUILD_DIR)/app/shell/quorvel $(ARGS)

ifeq ($(SANITIZE),thread)
test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	GTEST_FILTER='$(TSAN_FILTER)' TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
else
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
endif

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

program: configure
	cmake --build $(BUILD_DIR) --target program -j $(JOBS)

# An install is a release build of its own (whatever SANITIZE says), its binary stripped as it is copied.
INSTALL_BUILD_DIR ?= build/install
install: deps
	@if [ ! -f $(INSTALL_BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(INSTALL_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF; fi
	cmake --build $(INSTALL_BUILD_DIR) --target program -j $(JOBS)
	cmake --install $(INSTALL_BUILD_DIR) --prefix $(PREFIX) --strip

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then cmake -S . -B $(BUILD_DIR) $(GENERATOR) $(CONFIG); fi

deps:
	@scripts/install-deps

bench: deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON
	cmake --build build/release -j $(JOBS) --target benchmarks

# The fuzz build is configured with the tests and benchmarks on, so that its compile_commands.json names every
# translation unit for the clang check; only what is asked for is built.
fuzz: deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@if [ "$(CLANG_CHECK)" = 1 ]; then CHECK_JOBS=$(JOBS) scripts/clang-syntax-check build/fuzz fuzz_targets; fi
	@if [ "$(FUZZ_SECONDS)" != 0 ]; then scripts/run-fuzz build/fuzz/fuzz $(FUZZ_SECONDS); fi

check-long: build
	cmake -S . -B build/release-all $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON
	cmake --build build/release-all -j $(JOBS)
	python3 tools/maintenance_kill.py --qvdb $(BUILD_DIR)/tools/qvdb --sql $(BUILD_DIR)/tools/novrix-sql --kills 200
	QUORVEL_CRASH_RUNS=30 $(BUILD_DIR)/engine/storage/novrix_storage_tests --gtest_brief=1 --gtest_filter='CrashHarness.*'
	QUORVEL_CRASH_RUNS=30 $(BUILD_DIR)/engine/core/novrix_core_tests --gtest_brief=1 \
	  --gtest_filter='CursorCrashHarness.*:CursorTransactions.ACommitThatReturnedOutlivesAKillInEveryTable'
	QUORVEL_KILL_FAULT_RUNS=240 $(BUILD_DIR)/engine/core/novrix_core_tests --gtest_brief=1 \
	  --gtest_filter='KillFaultHarness.*'
	QUORVEL_POWER_CUT_RUNS=300 $(BUILD_DIR)/engine/core/novrix_core_tests --gtest_brief=1 \
	  --gtest_filter='PowerCutHarness.*'
	QV_MAINTENANCE_ROUNDS=30 $(BUILD_DIR)/tools/qvdb_tests --gtest_brief=1 \
	  --gtest_filter='QvdbTest.WritersAMaintenanceAndAReaderAtOnceLoseNoCallAndNeverEnd'
	scripts/start-exit-check $(BUILD_DIR) 500 $(JOBS)
	QUORVEL_FAULTS_ALL=1 $(BUILD_DIR)/engine/datasets/novrix_datasets_tests --gtest_brief=1 \
	  --gtest_filter='Families/TableFaultsTest.*'
	$(MAKE) fuzz FUZZ_SECONDS=0
	scripts/run-fuzz build/fuzz/fuzz $(GRID_FUZZ_SECONDS) grid_input_fuzz

clean:
	rm -rf build
