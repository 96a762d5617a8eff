# The front door: deps, build, test, demo, bench, fuzz.
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps build windows test demo bench fuzz clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF -DZELK_WERROR=ON
	cmake --build build/release -j $(JOBS)

# The headless program for 64-bit Windows and its test programs, cross-built with MinGW-w64
# against the libraries that scripts/build-windows-deps keeps in its cache.
windows: deps
	cmake -S . -B build/windows $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows-toolchain.cmake \
	  -DZELK_WINDOWS_DEPS=$$(bash scripts/build-windows-deps | tail -n 1)
	cmake --build build/windows -j $(JOBS)

# The Linux suites (the Wine-run ones left to the second stage), then the Windows test
# programs and the Windows program's end-to-end run under Wine.
test: deps
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_WERROR=ON -DZELK_BENCH=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE wine
	$(MAKE) windows
	JOBS=$(JOBS) bash scripts/windows-tests

demo: deps
	@bash scripts/demo

bench: deps
	@bash scripts/bench

# Runs every fuzz target for FUZZ_SECONDS (default 60); needs clang, which only this installs.
fuzz: deps
	@bash scripts/install-fuzz-deps
	@bash scripts/fuzz

clean:
	rm -rf build
