# Thin wrapper over CMake. Every target first installs what it needs.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
MAKEFLAGS += --no-print-directory
# ccache, when present, serves the four build trees (Release, ASan/UBSan, TSan, fuzzing)
# from earlier compilations of the same sources, wherever the checkout lies.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CONFIGURE_FLAGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(CURDIR)
# The builds with debug information would otherwise miss in any other checkout.
export CCACHE_NOHASHDIR := 1
endif

# What scripts/install-deps installs: the build's packages, or more for the targets
# below (a target's value holds for the targets it depends on).
DEPS = build
# The CI builds (every test target and the fuzzers) treat a warning as an error.
WERROR = OFF
test: DEPS = test
test test-sanitize test-tsan fuzz: WERROR = ON
test-sanitize: DEPS = sanitize
test-tsan: DEPS = tsan
fuzz: DEPS = fuzz
package: DEPS = package

.PHONY: deps build test test-sanitize test-tsan fuzz demo bench install package clean

deps:
	@scripts/install-deps $(DEPS)

build: deps
	@cmake -S . -B build $(CONFIGURE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DFLB_WERROR=$(WERROR) >/dev/null
	@cmake --build build -j $(JOBS)

test: build
	@ctest --test-dir build --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B build-sanitize $(CONFIGURE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DFLB_SANITIZE=ON -DFLB_WERROR=$(WERROR) >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@ctest --test-dir build-sanitize -LE package --output-on-failure -j $(JOBS)

# The unit and end-to-end tests under ThreadSanitizer; tsan.supp says why each entry is there.
test-tsan: deps
	@cmake -S . -B build-tsan $(CONFIGURE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLB_TSAN=ON -DFLB_WERROR=$(WERROR) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS="suppressions=$(CURDIR)/tsan.supp halt_on_error=1 exitcode=66" \
		ctest --test-dir build-tsan -L 'unit|e2e' --output-on-failure -j $(JOBS)

# Every libFuzzer target FUZZ_SECONDS seconds (clang, with ASan and UBSan).
fuzz: deps
	@cmake -S . -B build-fuzz $(CONFIGURE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DFLB_FUZZ=ON -DFLB_WERROR=$(WERROR) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

demo: build
	@scripts/demo

bench: build
	@build/bench/flb_bench
	@build/bench/flb_sandbox_bench

install: build
	@cmake --install build --prefix $(PREFIX)

package: build
	@cmake --build build --target package

clean:
	@rm -rf build build-sanitize build-tsan build-fuzz
