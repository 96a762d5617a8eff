# The front door: deps, build, test, demo, bench, fuzz.
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps build test demo bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF -DZELK_WERROR=ON
	cmake --build build/release -j $(JOBS)

test: deps
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: deps
	@if [ -x scripts/demo ]; then bash scripts/demo; else echo "The demo arrives with the headless patch run; it is not built yet."; exit 1; fi

bench: deps
	@bash scripts/bench

# Runs every fuzz target for FUZZ_SECONDS (default 60); needs clang, which only this installs.
fuzz: deps
	@bash scripts/install-fuzz-deps
	@bash scripts/fuzz

clean:
	rm -rf build
