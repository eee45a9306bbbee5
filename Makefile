# SPDX-License-Identifier: Apache-2.0
# Thin front door over the CMake presets. Every target first makes sure the
# build tools are present (scripts/ensure-deps).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build check demo bench fuzz package install format format-check clean deps

all: build

deps:
	@scripts/ensure-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

check: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)
	@scripts/ensure-deps clang sanitizers
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

demo: build
	@scripts/demo

# Figures, not tests: builds the release preset itself (scripts/bench).
bench: deps
	@scripts/ensure-deps python3 time
	@scripts/bench

# FUZZ_SECONDS per target (default 60); scripts/fuzz tells more.
fuzz:
	@scripts/fuzz

# The Debian package (build/package/vora_<version>_<arch>.deb), checked by
# unpacking it into a fresh folder and running the programs from there.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cpack --preset package
	@for deb in build/package/vora_*.deb; do packaging/check-package "$$deb" || exit 1; done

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
