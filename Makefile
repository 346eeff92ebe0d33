# One command to play, one to build and pass every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DETERMINISM_BUILD ?= build-determinism
FUZZ_SECONDS ?= 20
FUZZ_TARGETS = decoders ingress replication session snapshot_apply

.PHONY: setup build play test test-boundaries test-asan test-fuzz test-determinism clean

setup:
	scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

play: build
	$(BUILD)/client/zarvo

# The sanitizer build covers the headless libraries: what the window-less tests can reach.
# Any report fails its test: the sanitizers stop the program at the first one (the build sets
# -fno-sanitize-recover) and leaks count; the options below keep a stray environment from
# turning that off.
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON -DZARVO_HEADLESS=ON -DZARVO_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS)

# The simulation built six ways (g++ with and without optimisation, clang, and aarch64, s390x and
# riscv64 under qemu-user) must play the fixed matches to the hashes pinned in
# tools/match_hashes.txt; on big-endian s390x and on riscv64 the wire and WAV byte tests pass too.
test-determinism: setup
	JOBS=$(JOBS) DETERMINISM_BUILD=$(DETERMINISM_BUILD) scripts/determinism.sh

# Every network decoder, the ribbon intake, the server session and a client's snapshot
# application under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, for a bounded
# time per target. Built with clang in its own tree.
test-fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZARVO_FUZZ=ON -DZARVO_HEADLESS=ON -DZARVO_BENCH=OFF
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

test: test-boundaries build test-asan test-fuzz test-determinism
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DETERMINISM_BUILD)
