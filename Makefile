# `make play` builds the game and starts it; `make check` builds and runs the tests (the inner
# loop, a few minutes); `make test` runs the whole suite, as CI does.
JOBS ?= $(shell nproc)
BUILD ?= build
RELEASE_BUILD ?= build-release
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
DETERMINISM_BUILD ?= build-determinism
FUZZ_SECONDS ?= 20
FUZZ_TARGETS = decoders ingress replication session snapshot_apply

# Our own builds stop at any warning; a packager's configure gets them as warnings only.
OWN = -DZARVO_WERROR=ON
# Debian's hardening flags, as dpkg-buildflags hands them to a package build.
HARDENING = -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security

.PHONY: setup setup-play build play check test test-boundaries test-format test-release test-asan \
        test-tsan test-fuzz test-determinism clean

# What playing needs, and what the whole test suite needs besides.
setup-play:
	scripts/setup.sh play

setup:
	scripts/setup.sh play test

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(OWN) -DBUILD_TESTING=ON -DZARVO_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# The same tree as `make check`, without the tests and benchmarks, whose libraries a player
# need not install.
play: setup-play
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(OWN) -DBUILD_TESTING=OFF -DZARVO_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/client/zarvo

check: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# A packager's build: Release with Debian's hardening flags, every test run on it.
test-release: setup
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release $(OWN) -DZARVO_BENCH=ON \
	  "-DCMAKE_C_FLAGS=$(HARDENING)" "-DCMAKE_CXX_FLAGS=$(HARDENING)"
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The sanitizer build covers the headless libraries: what the window-less tests can reach.
# Any report fails its test: the sanitizers stop the program at the first one (the build sets
# -fno-sanitize-recover) and leaks count; the options below keep a stray environment from
# turning that off.
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug $(OWN) -DZARVO_SANITIZE=ON -DZARVO_HEADLESS=ON -DZARVO_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS)

# ThreadSanitizer over the tests that run threads: the server loops, the host thread and its
# channels, the transport and the client's network role (whole programs, by label), the audio
# mixer, its output and its real-time rings, and the ribbon readers. A race fails its test at
# once. ThreadSanitizer of g++ 12 cannot place its shadow memory when the kernel randomises more
# address bits than it expects, so the tests run without address randomisation where the system
# allows it.
TSAN_TARGETS = server_tests client_net_tests transport_tests engine_core_tests engine_tests sim_tests
TSAN_LABELS = ^(server|client_net|transport)$$
TSAN_NAMES = ^(Mixer|AudioOutput|AudioRealTime)\.|^RibbonTest\.ReadersOnSeveralThreads
NO_ASLR = $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(OWN) -DZARVO_TSAN=ON -DZARVO_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 && \
	  $(NO_ASLR) ctest --output-on-failure --no-tests=error -j $(JOBS) -L '$(TSAN_LABELS)' && \
	  $(NO_ASLR) ctest --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_NAMES)'

# The simulation built six ways (g++ with and without optimisation, clang, and aarch64, s390x and
# riscv64 under qemu-user) must play the fixed matches to the hashes pinned in
# tools/match_hashes.txt; on big-endian s390x and on riscv64 the wire and WAV byte tests pass too.
test-determinism: setup
	JOBS=$(JOBS) DETERMINISM_BUILD=$(DETERMINISM_BUILD) scripts/determinism.sh

# Every network decoder, the ribbon intake, the server session and a client's snapshot
# application under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, for a bounded
# time per target. Built with clang in its own tree.
test-fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(OWN) -DZARVO_FUZZ=ON -DZARVO_HEADLESS=ON -DZARVO_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target zarvo_fuzz
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -dict=fuzz/wire.dict -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$target || exit 1; \
	done

# The simulation includes only itself and the standard library and reads no clock, file or
# random device (also a CTest test, so a plain ctest run checks it too).
test-boundaries:
	scripts/check_boundaries.sh

# Every C++ file of the tree as clang-format (.clang-format) would write it.
test-format: setup
	scripts/check_format.sh

test: test-boundaries test-format check test-release test-asan test-tsan test-fuzz test-determinism

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(DETERMINISM_BUILD)
