#!/usr/bin/env bash
# Checks that the simulation steps bit-identical matches whatever compiles it and whatever runs
# it, and that nothing assumes the host's byte order: builds the sim and zarvo-match-hash six
# ways (g++ optimised, g++ unoptimised, clang optimised, and cross builds for aarch64, s390x and
# riscv64 run under qemu-user), plays the fixed matches with each and requires every build to
# print the hashes pinned in tools/match_hashes.txt. s390x is big-endian: there and on riscv64
# the wire codecs' and the WAV writer's byte tests run as well.
#
#   scripts/determinism.sh           check (exit 1 on any difference)
#   scripts/determinism.sh --renew   after all builds agree, write their hashes to the file
#
# When builds disagree it names the first match and tick where each one parts from the g++
# optimised build. Environment: DETERMINISM_BUILD (build folder, default build-determinism),
# JOBS (parallel compile jobs, default 6).
set -euo pipefail

cd "$(dirname "$0")/.."
out=${DETERMINISM_BUILD:-build-determinism}
jobs=${JOBS:-6}
pinned=tools/match_hashes.txt
renew=false
began=$(date +%s)

case "${1:-}" in
  "") ;;
  --renew) renew=true ;;
  *) echo "usage: scripts/determinism.sh [--renew]" >&2; exit 2 ;;
esac

builds=(gcc-opt gcc-noopt clang-opt aarch64-opt s390x-opt riscv64-opt)
reference=gcc-opt
# Slowest to play first.
build_order=(s390x-opt aarch64-opt riscv64-opt gcc-noopt clang-opt gcc-opt)
# Emulated, the long match takes minutes. Past the native builds it adds something on one more
# little-endian processor (aarch64) and on the big-endian one (s390x); riscv64 plays the rest.
long_match=huge-ffa-12
short_only=(riscv64-opt)
# The builds that also run the byte tests: s390x for its byte order, riscv64 as a second
# processor beside it (on aarch64 they would cost a compile of the tests for little more).
byte_tested=(s390x-opt riscv64-opt)
googletest=/usr/src/googletest

# The libraries with no dependency beyond the C++ library, and the tool: no benchmarks, engine,
# client or network.
portable=(-DZARVO_BENCH=OFF -DZARVO_HEADLESS=ON -DZARVO_PORTABLE_ONLY=ON -DZARVO_WERROR=ON)

is_one_of() {
  local word=$1
  shift
  local each
  for each in "$@"; do
    [ "$each" = "$word" ] && return 0
  done
  return 1
}

# The target of a cross build ("" for a native one).
triplet() {
  case "$1" in
    aarch64-opt) echo aarch64-linux-gnu ;;
    s390x-opt) echo s390x-linux-gnu ;;
    riscv64-opt) echo riscv64-linux-gnu ;;
    *) echo "" ;;
  esac
}

configure_args() {
  local target
  target=$(triplet "$1")
  case "$1" in
    gcc-opt) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    gcc-noopt) echo -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    clang-opt) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    *) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$target.cmake" ;;
  esac
  if is_one_of "$1" "${byte_tested[@]}"; then
    echo -DBUILD_TESTING=ON -DZARVO_GTEST_SOURCE="$googletest"
  else
    echo -DBUILD_TESTING=OFF
  fi
}

# Runs build $1's program $2 (a path inside the build) with the arguments that follow, under
# qemu-user when the build is for another processor.
run_program() {
  local build=$1 program="$out/$1/$2" target
  shift 2
  target=$(triplet "$build")
  if [ -n "$target" ]; then
    "qemu-${target%%-*}" -L "/usr/$target" "$program" "$@"
  else
    "$program" "$@"
  fi
}

run_tool() {
  local build=$1
  shift
  run_program "$build" tools/zarvo-match-hash "$@"
}

# The matches build $1 plays: all of them in one run, or each but the long one on its own.
play_matches() {
  local build=$1 match
  if is_one_of "$build" "${short_only[@]}"; then
    grep -v '^#' "$pinned" | awk -v long="$long_match" '$1 != long { print $1 }' |
      while read -r match; do
        run_tool "$build" --match "$match" </dev/null || exit 1
      done
  else
    run_tool "$build"
  fi
}

# A GoogleTest filter of every suite in the given test files.
suites_of() {
  grep -ho '^TEST\(_F\)\?([A-Za-z0-9_]*' "$@" | sed 's/.*(//; s/$/.*/' | sort -u | paste -sd:
}

# The tests that pin bytes: the wire codecs (snapshot, ribbon replication) and the WAV writer.
run_byte_tests() {
  local build=$1 sim_suites sfx_suites
  sim_suites=$(suites_of sim/tests/snapshot*_test.cpp sim/tests/ribbon_net*_test.cpp)
  sfx_suites=$(suites_of sfx/tests/sfx_test.cpp)
  if [ -z "$sim_suites" ] || [ -z "$sfx_suites" ]; then
    echo "no byte tests found"
    return 1
  fi
  local status=0
  run_program "$build" sim/sim_tests --gtest_filter="$sim_suites" || status=1
  run_program "$build" sfx/sfx_tests --gtest_filter="$sfx_suites" || status=1
  return $status
}

milliseconds_since() {
  echo $((($(date +%s%N) - $1) / 1000000))
}

seconds() {
  printf '%d.%03d s' $(($1 / 1000)) $(($1 % 1000))
}

# Runs build $1's byte tests, if it has them, and plays its matches. A byte test failure is kept
# for the report below and the matches still play, so one run shows everything that differs.
check_build() {
  local build=$1 start
  rm -f "$out/$build/byte-tests.failed"
  if is_one_of "$build" "${byte_tested[@]}"; then
    start=$(date +%s%N)
    run_byte_tests "$build" >"$out/$build/byte-tests.txt" 2>&1 || touch "$out/$build/byte-tests.failed"
    milliseconds_since "$start" >"$out/$build/byte-tests-milliseconds.txt"
  fi
  start=$(date +%s%N)
  play_matches "$build" >"$out/$build/hashes.txt"
  milliseconds_since "$start" >"$out/$build/milliseconds.txt"
}

# Each build starts its checks as soon as it is built, so the emulated ones, which set the pace,
# go first and play while the others compile. Every check runs in a process group of its own,
# so that a failure stops those still running, emulators included.
set -m
pids=()
stop_checks() {
  local pid
  for pid in "${pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}
trap stop_checks EXIT
mkdir -p "$out"
for build in "${build_order[@]}"; do
  targets=(zarvo-match-hash)
  is_one_of "$build" "${byte_tested[@]}" && targets+=(sim_tests sfx_tests)
  # shellcheck disable=SC2046  # the arguments are words on purpose
  cmake -S . -B "$out/$build" $(configure_args "$build") "${portable[@]}" >"$out/$build.log" 2>&1 ||
    { cat "$out/$build.log" >&2; echo "determinism: configuring $build failed" >&2; exit 1; }
  cmake --build "$out/$build" -j "$jobs" --target "${targets[@]}" >>"$out/$build.log" 2>&1 ||
    { cat "$out/$build.log" >&2; echo "determinism: building $build failed" >&2; exit 1; }
  check_build "$build" </dev/null &
  pids+=($!)
done
failed=false
for i in "${!build_order[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "determinism: ${build_order[$i]} build's zarvo-match-hash failed" >&2
    failed=true
  fi
done
pids=()
$failed && exit 1
for build in "${builds[@]}"; do
  printf 'determinism: %-12s played %d matches in %s\n' "$build" "$(wc -l <"$out/$build/hashes.txt")" \
    "$(seconds "$(cat "$out/$build/milliseconds.txt")")"
done

for build in "${byte_tested[@]}"; do
  log="$out/$build/byte-tests.txt"
  if [ -e "$out/$build/byte-tests.failed" ]; then
    failed=true
    echo "determinism: $build fails the wire and WAV byte tests (log: $log):" >&2
    grep -oE '^\[  FAILED  \] [A-Za-z0-9_/]+\.[A-Za-z0-9_/]+|^no byte tests.*' "$log" | sort -u >&2 ||
      tail -n 20 "$log" >&2
  else
    printf 'determinism: %-12s passed %d wire and WAV byte tests in %s\n' "$build" \
      "$(awk '/^\[  PASSED  \]/ { n += $4 } END { print n + 0 }' "$log")" \
      "$(seconds "$(cat "$out/$build/byte-tests-milliseconds.txt")")"
  fi
done

# The tick of the first trace line where builds $1 and $2 differ in match $3.
first_divergence() {
  local a=$1 b=$2 match=$3
  paste -d' ' <(run_tool "$a" --trace --match "$match") <(run_tool "$b" --trace --match "$match") |
    awk '$3 != $6 { print ($2 != "" ? $2 : $5); found = 1; exit } END { if (!found) print "(none)" }'
}

agree=true
for build in "${builds[@]}"; do
  [ "$build" = "$reference" ] && continue
  while read -r match _ hash; do
    if [ "$match" = "$long_match" ] && is_one_of "$build" "${short_only[@]}"; then
      continue
    fi
    other=$(awk -v m="$match" '$1 == m { print $3 }' "$out/$build/hashes.txt")
    if [ "$hash" != "$other" ]; then
      agree=false
      echo "determinism: $build diverges from $reference in match $match at tick" \
        "$(first_divergence "$reference" "$build" "$match")" >&2
    fi
  done <"$out/$reference/hashes.txt"
done
$agree || exit 1
$failed && exit 1

if $renew; then
  {
    echo "# Hashes of the fixed matches of zarvo-match-hash, one line per match: name, ticks, hash."
    echo "# Every build on every processor must print exactly these (scripts/determinism.sh checks"
    echo "# six). When a simulation rule, a set-up or the tool's matches change on purpose, renew"
    echo "# them with scripts/determinism.sh --renew (it writes them only when all the builds"
    echo "# agree) and commit this file with the change."
    cat "$out/$reference/hashes.txt"
  } >"$pinned"
  echo "determinism: wrote $pinned"
  exit 0
fi

expected=$(grep -v '^#' "$pinned" || true)
if [ "$expected" != "$(cat "$out/$reference/hashes.txt")" ]; then
  echo "determinism: all ${#builds[@]} builds agree, but not with $pinned:" >&2
  diff <(echo "$expected") "$out/$reference/hashes.txt" >&2 || true
  echo "determinism: if the simulation changed on purpose, renew with scripts/determinism.sh --renew" >&2
  exit 1
fi
echo "determinism: all ${#builds[@]} builds print the pinned hashes of $(echo "$expected" | wc -l)" \
  "matches ($long_match not under ${short_only[*]}); the check took $(($(date +%s) - began)) s"
