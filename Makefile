# Thin wrapper over CMake. Every target first installs what it needs.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory

.PHONY: deps build test test-sanitize demo bench install package clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

test: build
	@ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFLB_SANITIZE=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@ctest --test-dir build-sanitize -LE package --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo

bench: build
	@build/bench/flb_bench

install: build
	@cmake --install build --prefix $(PREFIX)

package: build
	@cmake --build build --target package

clean:
	@rm -rf build build-sanitize
