#!/usr/bin/env bash
# Installs the Debian packages that Zarvo needs, by group:
#   play   building and running the game (make play)
#   test   what the whole test suite adds: test and benchmark libraries, clang and its fuzzer,
#          clang-format, the cross compilers and emulator of the determinism check (make test)
#   scripts/setup.sh [GROUP...]   (no group: all of them)
# Does nothing when all of them are present; uses sudo when not run as root.
set -euo pipefail

play_packages=(
  build-essential cmake pkg-config
  libsdl2-dev libepoxy-dev libegl-mesa0 libgl1-mesa-dri libegl1
  libfreetype-dev fonts-dejavu-core fontconfig libglm-dev libstb-dev libtinygltf-dev
)
test_packages=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-riscv64-linux-gnu qemu-user googletest
)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
  groups=(play test)
fi
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    play) packages+=("${play_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh [play|test]..." >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
