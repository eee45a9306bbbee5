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
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

demo: build
	@scripts/demo

bench: build
	@scripts/bench

# FUZZ_SECONDS per target (default 60); scripts/fuzz tells more.
fuzz:
	@scripts/fuzz

format:
	@scripts/format --fix

format-check:
	@scripts/format

clean:
	rm -rf build
