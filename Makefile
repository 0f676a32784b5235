# The two commands of the project.
#   make run    builds everything and boots the default simulated board
#   make test   builds everything (the flash image included) and runs all tests
#   make bench  builds everything and runs the benchmarks (bench/)

BUILD ?= build
JOBS ?= $(shell nproc)

SAN_BUILD ?= build-sanitize

FUZZ_BUILD ?= build-fuzz
COV_BUILD ?= build-coverage
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = ddr2_fuzz_spd ddr2_fuzz_restore ddr2_fuzz_overrides ddr2_fuzz_memory_map ddr2_fuzz_boot ddr2_fuzz_answers ddr2_fuzz_gdb_packets

.PHONY: run test test-sanitize build bench setup clean fuzz fuzz-build coverage

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/ddr2init boot

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Figures, not tests: the benchmarks of bench/ and every figure of the size
# and speed goals (scripts/bench.py; BENCH_REPETITIONS, default 5).
bench: build
	@python3 scripts/bench.py $(BUILD)

# The host build and its tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: no input may drive the module into undefined
# behaviour.
test-sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" > /dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (default 60) on all cores, then the
# corpus minimised back into fuzz/corpus/<target>/ (see fuzz/README.md).
fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDDR2_FUZZ=ON > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) ddr2_fuzz_seeds

fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZ_BUILD)

# Line and branch coverage of firmware/ from the tests and the corpus replay
# (clang source-based coverage): a summary here, HTML under $(COV_BUILD)/html.
coverage: setup
	@cmake -S . -B $(COV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDDR2_COVERAGE=ON > /dev/null
	@cmake --build $(COV_BUILD) -j $(JOBS)
	@bash scripts/coverage.sh $(COV_BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(COV_BUILD)
