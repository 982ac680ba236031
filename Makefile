# Pipewick: `make run` builds and starts it, `make test` builds and runs every
# test inside a private session (its own D-Bus, keyring, HOME and display).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean translations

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
	tests/support/run-session --display -- ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE 'soak|real'

# Against the real cloudflared of ../shared/peers/cloudflared, in a network
# namespace of its own (tests/support/run-real); says why and skips where the
# peer or namespaces are missing.
.PHONY: test-real
test-real: build
	@tests/support/run-real --check || true
	ctest --test-dir $(BUILD) --output-on-failure -L real

# End-to-end against a real panel (xfce4-panel under Xvfb): the icon over
# StatusNotifierItem with a panel that starts late, the panel's menu on a left click.
.PHONY: test-desktops
test-desktops: build
	@scripts/install-deps desktops
	tests/support/run-session --display --no-tray -- tests/desktops/xfce-panel $(BUILD)

# The slow fault tests (crash recovery and quits under load), kept out of `make test`.
.PHONY: soak
soak: build
	tests/support/run-session --display -- ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L soak

# The translation files (translations/*.ts) again from the sources (lupdate):
# new texts come in unfinished, texts gone from the sources go.
translations: configure
	cmake --build $(BUILD) --target update_translations

bench: build
	tests/support/run-session --display -- bench/run $(BUILD)

clean:
	rm -rf $(BUILD)

# Renders the windows in their main states to docs/screenshots/ under Xvfb;
# LANGUAGE_SHOTS=de renders them in German (files ending in -de.png).
.PHONY: screenshots test-sanitize fuzz
screenshots: build
	tests/support/run-session --display -- $(BUILD)/tools/screenshots/pipewick-screenshots docs/screenshots $(if $(LANGUAGE_SHOTS),--language $(LANGUAGE_SHOTS))

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: deps
	@if [ ! -f $(SANITIZE_BUILD)/build.ninja ]; then cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIPEWICK_SANITIZE=ON; fi
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  tests/support/run-session --display -- ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each), with clang.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPIPEWICK_FUZZ=ON -DBUILD_TESTING=OFF; fi
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A .deb of the build (CPack), and a headless demo that writes screenshots.
.PHONY: package demo
package: build
	cmake --build $(BUILD) --target package

demo: build
	scripts/demo $(BUILD)
