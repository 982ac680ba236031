# Pipewick: `make run` builds and starts it, `make test` builds and runs every
# test inside a private session (its own D-Bus, keyring, HOME and display).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/pipewick

test: build
	tests/support/run-session --display -- ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	tests/support/run-session --display -- bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
