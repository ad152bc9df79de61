# Thin driver over CMake.  `make test` installs what the tests need and builds
# and runs every test twice (an optimised build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build); `make demo` installs only what renovo
# needs and builds it in build/demo without the tests, then converts a
# generated sample database; `make renovo` only installs what renovo needs
# and builds it there.
JOBS ?= $(shell nproc)
# No "Entering directory" lines from this make or from the ones CMake runs.
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=

.PHONY: all deps deps-demo docs format-check test test-release test-asan test-tsan test-install campaign campaign-large demo renovo clean fuzz fuzz-long

all: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

deps:
	@bash tools/install-deps

deps-demo:
	@bash tools/install-deps --demo

# The test steps run one after the other, each to its end (tools/test-all);
# the last line of the output sums them up.
test: deps format-check
	@MAKE="$(MAKE)" bash tools/test-all

test-release:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=ON -DFILELIB_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	ctest --test-dir build/release --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILELIB_SANITIZE=ON -DFILELIB_TESTS=ON -DFILELIB_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# The threads test under ThreadSanitizer: only what it needs is built.
test-tsan:
	CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILELIB_TSAN=ON -DFILELIB_TESTS=ON -DFILELIB_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build/tsan --target test_threads -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build/tsan --output-on-failure -R '^Threads\.' -j $(JOBS)

# The campaigns of many runs: dbftool's writers killed at random moments,
# racing each other, and raced by a co-tenant's links (as root, so that the
# runs as another user happen too); FILELIB_CAMPAIGN_RUNS runs of each.
campaign:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=ON -DFILELIB_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build/release --target test_campaign -j $(JOBS)
	cd build/release && FILELIB_CAMPAIGN_RUNS=$${FILELIB_CAMPAIGN_RUNS:-100} \
	  ./tests/campaign/test_campaign --gtest_filter='WritersCampaign.*:*LinkRaceCampaign.*:Concurrency.APack*'

test-install:
	bash tests/install/run.sh $(CURDIR)/build/pkg </dev/null

demo: deps-demo
	bash bench/convert/demo.sh $(CURDIR)/build/demo 5000 $(CURDIR)/sample

# renovo alone, for a sysop: no tests, no test peers.
renovo: deps-demo
	cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build/demo --target renovo -j $(JOBS)
	@echo "renovo is $(CURDIR)/build/demo/converter/renovo; run it in the door's directory (docs/sysop.md)"

# The libFuzzer targets (fuzz/), built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, each run for FUZZ_SECONDS; a
# crash, leak, hang or sanitizer report fails.  At most JOBS targets run at once.
FUZZ_SECONDS ?= 60
# renovo on databases past 2 and 4 GiB (1 M and 10 M listings by default,
# SIZES="..." to choose), generated and deleted afterwards: time, memory and
# a check of what it wrote.  About 10 GB of disk at the peak.
campaign-large:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFILELIB_TESTS=ON -DFILELIB_WERROR=ON $(CMAKE_FLAGS)
	bash bench/convert/large.sh

fuzz:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFILELIB_SANITIZE=ON -DFILELIB_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build/fuzz --target fuzz_all -j $(JOBS)
	JOBS=$(JOBS) bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# The same targets for FUZZ_LONG_SECONDS each (30 minutes), JOBS at once: a
# run that a person starts by hand, before a release or after a change to a
# parser or to the conversion.  Not part of `make test`.
FUZZ_LONG_SECONDS ?= 1800
fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)

# The reference of the public routines, from the comments of filelib.h:
# build/release/docs/reference/html/index.html.
docs:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release --target docs

# The layout of every C and C++ source against the root .clang-format; lists
# what would change and fails when anything would.
FORMAT_SOURCES = git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp'
format-check:
	$(FORMAT_SOURCES) | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf build
