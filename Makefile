# SPDX-License-Identifier: Apache-2.0
# Thin front door over the CMake presets. Every target first makes sure the
# build tools are present (scripts/ensure-deps).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# ARCH: the Debian architecture of `make package` (default: this machine's)
# and of `make check-cross` (arm64 or armhf).
ARCH ?=

.PHONY: all build check check-cross demo bench fuzz package install format format-check clean deps

all: build

deps:
	@scripts/ensure-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# Every test's outcome goes to a JUnit file that scripts/check-skips reads:
# a native run fails on any skipped test, an emulated one on a skip that
# tests/emulation-skips does not list.
RESULTS = ctest-results.xml

check: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS) --output-junit $(CURDIR)/build/default/$(RESULTS)
	@scripts/check-skips build/default/$(RESULTS)
	@scripts/ensure-deps clang sanitizers
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS) --output-junit $(CURDIR)/build/sanitize/$(RESULTS)
	@scripts/check-skips build/sanitize/$(RESULTS)

# The cross build of the whole suite for ARCH, run under qemu's user
# emulation (cmake/toolchains/, scripts/ensure-deps cross-ARCH).
check-cross: deps
	@case "$(ARCH)" in arm64 | armhf) ;; *) echo "usage: make check-cross ARCH=arm64|armhf"; exit 2 ;; esac
	@scripts/ensure-deps cross-$(ARCH)
	cmake --preset cross-$(ARCH)
	cmake --build --preset cross-$(ARCH) -j $(JOBS)
	ctest --preset cross-$(ARCH) -j $(JOBS) --output-junit $(CURDIR)/build/cross-$(ARCH)/$(RESULTS)
	@scripts/check-skips build/cross-$(ARCH)/$(RESULTS) tests/emulation-skips

# Builds only the programs the demo shows (the CMake target demo_programs),
# with the build's output in a log, so that a new user sees the demo; the
# log's end is shown when the build fails.
DEMO_LOG = build/demo-build.log
demo: deps
	@mkdir -p build
	@echo "Building the programs of the demo (log: $(DEMO_LOG))..."
	@{ cmake --preset default && cmake --build --preset default -j $(JOBS) --target demo_programs; } \
		>$(DEMO_LOG) 2>&1 || { tail -n 40 $(DEMO_LOG); exit 1; }
	@scripts/demo

# Figures, not tests: builds the release preset itself (scripts/bench).
# BENCH_ARGS, e.g. --cpus 8-11; BENCH_BASELINE=<git rev> compares with that revision.
bench: deps
	@scripts/ensure-deps python3 time strace
	@scripts/bench $(BENCH_ARGS)

# FUZZ_SECONDS per target (default 60); scripts/fuzz tells more.
fuzz:
	@scripts/fuzz

# The Debian package for ARCH (default this machine's; arm64, armhf):
# build/package[-ARCH]/vora_<version>-<revision>_<arch>.deb, checked with
# lintian, by unpacking it and running the programs, and by building it
# again in another folder to the same bytes (packaging/make-package).
package: deps
	@scripts/ensure-deps lintian dpkg-shlibdeps $(if $(filter arm64 armhf,$(ARCH)),cross-$(ARCH))
	@JOBS=$(JOBS) packaging/make-package $(ARCH)

# Installs the optimised programs, pages, completion and scenarios under
# PREFIX (default /usr); DESTDIR=<folder> installs into a staging tree. The
# prefix is configured too, as the manual pages name the installed paths.
install: deps
	cmake --preset package -DCMAKE_INSTALL_PREFIX=$(or $(PREFIX),/usr)
	cmake --build --preset package -j $(JOBS)
	cmake --install build/package --prefix $(or $(PREFIX),/usr)

format:
	@scripts/format --fix

format-check:
	@scripts/format

clean:
	rm -rf build
