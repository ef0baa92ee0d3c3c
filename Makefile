# Thin wrapper over CMake + Ninja.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all build run test test-normal test-asan test-fuzz fuzz deps clean bench

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	@$(BUILD)/wex

deps:
	@sh tests/install-deps.sh

test: deps test-normal test-asan test-fuzz

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

test-asan:
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j$$(nproc)

# Every libFuzzer target, briefly (FUZZ_SECONDS each, 30 by default); `make fuzz` runs longer.
test-fuzz:
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers
	@sh tests/fuzz/run.sh $(FUZZ_BUILD)

fuzz:
	@$(MAKE) test-fuzz FUZZ_SECONDS=$${FUZZ_SECONDS:-600}

bench: build
	@sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
