# Set-up and everyday commands. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test unit host e2e asan bench demo clean

all: build

deps:
	@bash tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# Every test: unit and scenario tests on sim, host tests, end-to-end tests.
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

unit: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

host: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L host

e2e: build
	cd $(BUILD) && ctest --output-on-failure -L e2e

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON -DTAVIK_HOST=OFF -DTAVIK_BENCH=OFF
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS) -L unit

bench: build
	$(BUILD)/tavik_bench

demo: build
	bash tools/demo.sh

clean:
	rm -rf $(BUILD) build-asan build-fuzz
