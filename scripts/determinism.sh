#!/usr/bin/env bash
# Checks that the simulation steps bit-identical matches whatever compiles it and whatever runs
# it: builds the sim and zarvo-match-hash four ways (g++ optimised, g++ unoptimised, clang
# optimised, and an aarch64 cross build run under qemu-user), plays the fixed matches with each,
# and requires every build to print the hashes pinned in tools/match_hashes.txt.
#
#   scripts/determinism.sh           check (exit 1 on any difference)
#   scripts/determinism.sh --renew   after all four builds agree, write their hashes to the file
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

case "${1:-}" in
  "") ;;
  --renew) renew=true ;;
  *) echo "usage: scripts/determinism.sh [--renew]" >&2; exit 2 ;;
esac

builds=(gcc-opt gcc-noopt clang-opt aarch64-opt)
reference=gcc-opt

# Only the simulation and the tool: no tests, benchmarks, engine or client.
only_sim=(-DBUILD_TESTING=OFF -DZARVO_BENCH=OFF -DZARVO_HEADLESS=ON -DZARVO_SIM_ONLY=ON)

configure_args() {
  case "$1" in
    gcc-opt) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    gcc-noopt) echo -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    clang-opt) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    aarch64-opt) echo -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" ;;
  esac
}

# The command that runs build $1's tool with the arguments that follow.
run_tool() {
  local build=$1
  shift
  local tool="$out/$build/tools/zarvo-match-hash"
  if [ "$build" = aarch64-opt ]; then
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$tool" "$@"
  else
    "$tool" "$@"
  fi
}

mkdir -p "$out"
for build in "${builds[@]}"; do
  # shellcheck disable=SC2046  # the arguments are words on purpose
  cmake -S . -B "$out/$build" $(configure_args "$build") "${only_sim[@]}" >"$out/$build.log" 2>&1 ||
    { cat "$out/$build.log" >&2; echo "determinism: configuring $build failed" >&2; exit 1; }
  cmake --build "$out/$build" -j "$jobs" --target zarvo-match-hash >>"$out/$build.log" 2>&1 ||
    { cat "$out/$build.log" >&2; echo "determinism: building $build failed" >&2; exit 1; }
done

# The builds run side by side; the emulated one sets the pace.
pids=()
for build in "${builds[@]}"; do
  (
    start=$(date +%s%N)
    run_tool "$build" >"$out/$build/hashes.txt"
    echo $((($(date +%s%N) - start) / 1000000)) >"$out/$build/milliseconds.txt"
  ) &
  pids+=($!)
done
failed=false
for i in "${!builds[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "determinism: ${builds[$i]} build's zarvo-match-hash failed" >&2
    failed=true
  fi
done
$failed && exit 1
for build in "${builds[@]}"; do
  ms=$(cat "$out/$build/milliseconds.txt")
  printf 'determinism: %-12s played the matches in %d.%03d s\n' "$build" $((ms / 1000)) $((ms % 1000))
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
  if ! cmp -s "$out/$reference/hashes.txt" "$out/$build/hashes.txt"; then
    agree=false
    while read -r match _ hash; do
      other=$(awk -v m="$match" '$1 == m { print $3 }' "$out/$build/hashes.txt")
      if [ "$hash" != "$other" ]; then
        echo "determinism: $build diverges from $reference in match $match at tick" \
          "$(first_divergence "$reference" "$build" "$match")" >&2
      fi
    done <"$out/$reference/hashes.txt"
  fi
done
$agree || exit 1

if $renew; then
  {
    echo "# Hashes of the fixed matches of zarvo-match-hash, one line per match: name, ticks, hash."
    echo "# Every build on every processor must print exactly these (scripts/determinism.sh checks"
    echo "# four). When a simulation rule, a set-up or the tool's matches change on purpose, renew"
    echo "# them with scripts/determinism.sh --renew (it writes them only when all four builds"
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
echo "determinism: all ${#builds[@]} builds print the pinned hashes of $(echo "$expected" | wc -l) matches"
