# The two commands of the project.
#   make run    builds everything and boots the default simulated board
#   make test   builds everything (the flash image included) and runs all tests
#   make bench  builds everything and runs the benchmarks (bench/)

BUILD ?= build
JOBS ?= $(shell nproc)

SAN_BUILD ?= build-sanitize

.PHONY: run test test-sanitize build bench setup clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/ddr2init boot

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/ddr2_bench

# The host build and its tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: no input may drive the module into undefined
# behaviour.
test-sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" > /dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
