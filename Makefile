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
# The targets make fuzz and make fuzz-smoke run: make fuzz FUZZ_TARGETS="spd boot"
FUZZ_TARGETS ?= spd restore overrides memory_map boot answers gdb_packets
# Mutations of each target after its corpus in the smoke run.
FUZZ_SMOKE_RUNS ?= 300

.PHONY: run test test-sanitize sanitize-build configure build bench setup clean fuzz fuzz-build fuzz-smoke fuzz-dict coverage mutate

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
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
# behaviour. The build is clang's, so that it also holds the libFuzzer
# targets for the smoke run (their own instrumented copy of the module and
# the harness; the tests link the plain ones).
sanitize-build: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDDR2_FUZZ_TARGETS=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" > /dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)

test-sanitize: sanitize-build
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target through its stored corpus and seeds and then
# FUZZ_SMOKE_RUNS mutations with a fixed seed, in the sanitizer build: the
# fuzz build, the scripts and the dictionaries cannot break unseen (CI runs
# it). A finding fails it, with the input saved and named.
fuzz-smoke: sanitize-build
	@FUZZ_RUNS=$(FUZZ_SMOKE_RUNS) FUZZ_PARALLEL=1 FUZZ_DICT=1 bash scripts/fuzz.sh $(SAN_BUILD) $(FUZZ_TARGETS)

# Every fuzz target (or FUZZ_TARGETS) for FUZZ_SECONDS (default 60) on all
# cores, then the corpus minimised back into fuzz/corpus/<target>/; a
# summary of the figures and the commit ends it (see fuzz/README.md).
fuzz-build: setup
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDDR2_FUZZ=ON > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix ddr2_fuzz_,$(FUZZ_TARGETS)) ddr2_fuzz_seeds

fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

# The dictionaries of the boot and answers targets, fuzz/<target>.dict,
# written afresh from the seeds' boots (the tests hold the shipped ones to
# what this writes).
fuzz-dict: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ddr2_fuzz_seeds
	@$(BUILD)/ddr2_fuzz_seeds --dict fuzz

# Line and branch coverage of firmware/ from the tests and the corpus replay
# (clang source-based coverage): a summary here, HTML under $(COV_BUILD)/html.
coverage: setup
	@cmake -S . -B $(COV_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDDR2_COVERAGE=ON > /dev/null
	@cmake --build $(COV_BUILD) -j $(JOBS)
	@bash scripts/coverage.sh $(COV_BUILD)

# One-line mutants of firmware/, each built in a scratch copy and judged by
# the shipped boards' traces, their memory check and the tests (see
# docs/robustness.md): MUTATE_COUNT mutants drawn with MUTATE_SEED, on
# MUTATE_JOBS cores; MUTATE_UNITS narrows the draw to the units whose path
# matches it, MUTATE_ONLY runs some mutants of the draw (m001,m007,...).
MUTATE_SEED ?= 1
MUTATE_COUNT ?= 120
MUTATE_JOBS ?= 4
MUTATE_UNITS ?=
MUTATE_ONLY ?=

mutate: build
	@python3 scripts/mutate.py --build $(BUILD) --seed $(MUTATE_SEED) --count $(MUTATE_COUNT) \
	  --jobs $(MUTATE_JOBS) --units '$(MUTATE_UNITS)' --only '$(MUTATE_ONLY)'

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(COV_BUILD)
