# Pipewick: `make run` builds and starts it, `make test` builds and runs every
# test inside a private session (its own D-Bus, keyring, HOME and display).
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra cache settings, e.g. CMAKE_FLAGS=-DPIPEWICK_WARNINGS_AS_ERRORS=ON (as CI
# builds); given to a build folder that exists already as well.
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench clean translations

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); \
	elif [ -n "$(strip $(CMAKE_FLAGS))" ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS); fi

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

# End-to-end against real panels under Xvfb. xfce4-panel: the icon over
# StatusNotifierItem with a panel that starts late, the panel's menu on a left
# click. GNOME Shell with the AppIndicator extension: the icon in the top bar,
# its menu on a left and a right click, the tunnels' rows after bursts of changes.
# LXQt's panel: Pipewick's own menu for its Activate, the panel's for a right
# click, the rows and their dots after bursts of changes. tint2 (XEmbed only)
# beside a StatusNotifierWatcher with no host: the icon in tint2, or the
# Settings window where Qt could not dock there. KDE Plasma: the icon in
# Plasma's system tray, its menu on a left and a right click, read back from
# what Plasma read of the menu over D-Bus and from the dots it drew. Where a
# group's packages cannot be installed, its case says so and skips.
.PHONY: test-desktops
test-desktops: build
	@scripts/install-deps desktops
	@scripts/install-deps gnome || echo "test-desktops: the gnome group did not install"
	@scripts/install-deps lxqt || echo "test-desktops: the lxqt group did not install"
	@scripts/install-deps plasma || echo "test-desktops: the plasma group did not install"
	tests/support/run-session --display --no-tray -- tests/desktops/xfce-panel $(BUILD)
	tests/support/run-session --display --no-tray -- tests/desktops/gnome-shell $(BUILD)
	tests/support/run-session --display --no-tray -- tests/desktops/lxqt-panel $(BUILD)
	tests/support/run-session --display --no-tray -- tests/desktops/tint2 $(BUILD)
	tests/support/run-session --display --no-tray -- tests/desktops/plasma $(BUILD)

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

# Pipewick under churn (a silent keyring, a flapping route, many token reads,
# paired launches), inside the real cloudflared's namespace: a few minutes.
.PHONY: bench-churn
bench-churn: build
	tests/support/run-real -- $(BUILD)/bench/churn $(SECTIONS)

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
	@if [ ! -f $(SANITIZE_BUILD)/build.ninja ]; then cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIPEWICK_SANITIZE=ON $(CMAKE_FLAGS); \
	elif [ -n "$(strip $(CMAKE_FLAGS))" ]; then cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS); fi
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  tests/support/run-session --display -- ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each), with clang.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPIPEWICK_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS); \
	elif [ -n "$(strip $(CMAKE_FLAGS))" ]; then cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS); fi
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The same on Debian 13 (Qt 6.8), in a root of its own that scripts/in-debian13
# makes once with debootstrap (build/debian13-root), building in build-debian13:
# the tests, and the .deb for Debian 13 (build-debian13/pipewick_*.deb).
DEBIAN13_BUILD ?= build-debian13
.PHONY: test-debian13 package-debian13
test-debian13:
	@scripts/install-deps debian13
	scripts/in-debian13 make test BUILD=$(DEBIAN13_BUILD)

package-debian13:
	@scripts/install-deps debian13
	scripts/in-debian13 make package BUILD=$(DEBIAN13_BUILD)

# A .deb of the build (CPack), and a headless demo that writes screenshots.
.PHONY: package demo
package: build
	cmake --build $(BUILD) --target package

# Every picture the README shows: the demo's tray menu and windows, the menu as
# waybar draws it under sway, and the notification on dunst and xfce4-notifyd
# (those last with the real cloudflared of ../shared/peers, where it is).
demo: build
	scripts/demo $(BUILD)
	@scripts/install-deps wayland daemons
	scripts/wayland-screenshots $(BUILD)
	@if [ -n "$(PIPEWICK_REAL_CLOUDFLARED)" ] || [ -x ../shared/peers/cloudflared/cloudflared ] \
	  || [ -x /work/shared/peers/cloudflared/cloudflared ]; then \
	  scripts/notification-screenshots $(BUILD); \
	else echo "demo: no real cloudflared (PIPEWICK_REAL_CLOUDFLARED): the notification pictures stay as they are"; fi
