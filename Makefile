# Entry points of the README. Each installs the dependencies and builds first.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# More cache settings for both builds, e.g. CMAKE_OPTIONS=-DZVR_WERROR=ON (CI).
CMAKE_OPTIONS ?=

.PHONY: all deps build run check check-asan fuzz bench clean bench-heart-rate bench-web-app

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS)
	cmake --build $(BUILD) -j $(JOBS)

# The main job: the server on port 7681 (loopback) against an emulator with
# a Tarvik, an Olren Sense, a Pelago and the keyboard attached. Ctrl-C stops both.
run: build
	scripts/run-demo $(BUILD)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (zvr and the emulator built with them; the browser tests are left to check).
check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZVR_SANITIZE=ON $(CMAKE_OPTIONS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e' -LE browser

# Every libFuzzer target for FUZZ_SECONDS each (scripts/fuzz, in build-fuzz).
FUZZ_SECONDS ?= 8
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

# Speed figures against their floors (bench/run); prints a table, never fails.
bench: build
	/usr/bin/python3 bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Heart-rate accuracy of both estimators on generated recordings (prints figures).
bench-heart-rate: build
	$(BUILD)/bench/heart_rate/bench_heart_rate

# The web app's own CPU in Chromium with live charts running (prints figures).
bench-web-app: build
	node bench/web_app_cpu.mjs $(BUILD)
