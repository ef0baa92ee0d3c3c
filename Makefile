# Thin wrapper over CMake + Ninja.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WIN32_BUILD ?= build-win32
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build run test test-normal test-asan test-tsan test-fuzz fuzz deps clean bench install test-win32

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/wex

deps:
	@sh tests/install-deps.sh

test: deps test-normal test-asan test-tsan test-fuzz test-win32

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

test-asan:
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && WEX_CASE_TIMEOUT=30 ctest --output-on-failure -j$$(nproc)

# Races: the whole suite under ThreadSanitizer (halt_on_error so a report fails its test;
# the crash report is written from the fault handler by design, hence report_signal_unsafe=0;
# atexit_sleep_ms=0: the cases start the shell hundreds of times, a second each otherwise).
test-tsan:
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEX_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD)
	@cd $(TSAN_BUILD) && WEX_CASE_TIMEOUT=60 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 atexit_sleep_ms=0 $${TSAN_OPTIONS:-}" \
		ctest --output-on-failure -j$$(nproc)

# The Win32 build: cross-built with mingw-w64, its tests run under Wine.
test-win32:
	@sh tests/install-win32-deps.sh
	@cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build $(WIN32_BUILD)
	@sh tests/win32/run.sh $(WIN32_BUILD)

# Every libFuzzer target, briefly (FUZZ_SECONDS each, 30 by default); `make fuzz` runs longer.
test-fuzz:
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers
	@sh tests/fuzz/run.sh $(FUZZ_BUILD)

fuzz:
	@$(MAKE) test-fuzz FUZZ_SECONDS=$${FUZZ_SECONDS:-600} FUZZ_SEED=$${FUZZ_SEED:-0}

bench: build
	@sh bench/run.sh $(BUILD)

# wex goes on the path; the utilities, named like system commands, into a folder of their
# own that users put on wex's path themselves.
install: build
	@install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/lib/wex/bin
	@install -m 755 $(BUILD)/wex $(DESTDIR)$(PREFIX)/bin/wex
	@for f in $(BUILD)/bin/*; do install -m 755 "$$f" $(DESTDIR)$(PREFIX)/lib/wex/bin/; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN32_BUILD)
