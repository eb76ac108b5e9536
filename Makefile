# The commands a newcomer needs; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all setup build test test-asan test-tsan test-clang format-check fuzz run bench soak deb clean

all: build

setup:
	@bash scripts/setup

# configure DIR EXTRA-FLAGS: once, and afresh whenever the flags (CMAKE_FLAGS among them) differ
# from those the folder was configured with, so that a changed or dropped flag is not kept in
# the cache.
# Warnings are errors in the builds of this tree's own targets (not in a packager's build).
define configure
	@flags='$(GENERATOR) -DPLOK_WERROR=ON $(2) $(CMAKE_FLAGS)'; \
	if [ ! -f $(1)/CMakeCache.txt ] || [ "$$(cat $(1)/.plok-flags 2>/dev/null)" != "$$flags" ]; then \
		fresh=; [ -f $(1)/CMakeCache.txt ] && fresh=--fresh && echo "$(1): the flags changed, configuring afresh"; \
		cmake $$fresh -S . -B $(1) $(GENERATOR) -DPLOK_WERROR=ON $(2) $(CMAKE_FLAGS) >/dev/null && echo "$$flags" > $(1)/.plok-flags; \
	fi
endef

build: setup
	$(call configure,build,-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	@cmake --build build -j $(JOBS)

test: build
	@cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: setup
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=Debug -DPLOK_SANITIZE=address -DPLOK_BUILD_BENCH=OFF)
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

test-tsan: setup
	$(call configure,build-tsan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOK_SANITIZE=thread -DPLOK_BUILD_BENCH=OFF)
	@cmake --build build-tsan -j $(JOBS) --target tsan_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --output-on-failure -j $(JOBS) -L tsan --timeout 900

# The whole tree with clang (warnings are errors there too) and its tests; no sanitizers, which
# clang 14 cannot combine with the coroutine code under libstdc++.
test-clang: setup
	$(call configure,build-clang,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPLOK_BUILD_BENCH=OFF)
	@cmake --build build-clang -j $(JOBS)
	@cd build-clang && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every tracked C++ file as the committed .clang-format has it.
format-check: setup
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# libFuzzer targets (clang): the JSON layer and the parsers beside it, linked on their own, each run
# for FUZZ_SECONDS; see scripts/fuzz for the corpora and the crash reproducers.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
FUZZ_LINK_FLAGS := -fsanitize=address,undefined
fuzz: setup
	$(call configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPLOK_FUZZ=ON -DPLOK_BUILD_BENCH=OFF -DPLOK_BUILD_DESKTOP=OFF "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(FUZZ_LINK_FLAGS)")
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@bash scripts/fuzz build-fuzz $(FUZZ_SECONDS)

run: build
	@bash scripts/run

bench: build
	@bash scripts/bench

# The channel left running for SOAK_MINUTES (30), headless and in a window under Xvfb, beside mpv
# looping one of its clips: memory, descriptors and threads each minute; see scripts/soak.
SOAK_MINUTES ?= 30
soak: build
	@SOAK_MINUTES=$(SOAK_MINUTES) bash scripts/soak

# The Debian packages (plok and libplokapi-dev) into build-deb/, built and tested with Debian's
# own tooling; see scripts/deb. `apt-get install ./build-deb/plok_*.deb` installs them.
deb: setup
	@JOBS=$(JOBS) bash scripts/deb

clean:
	rm -rf build build-asan build-tsan build-clang build-fuzz build-deb
