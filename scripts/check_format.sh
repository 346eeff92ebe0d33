#!/usr/bin/env bash
# Checks that every C++ file of the tree is as clang-format writes it (the repository's
# .clang-format), and names the files that are not. CLANG_FORMAT picks the program.
#
#   scripts/check_format.sh          check (exit 1 when a file differs)
#   scripts/check_format.sh --fix    rewrite the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

fix=false
case "${1:-}" in
  "") ;;
  --fix) fix=true ;;
  *) echo "usage: scripts/check_format.sh [--fix]" >&2; exit 2 ;;
esac

# The committed files and the ones not yet committed, never a build tree's generated sources.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no C++ files found" >&2
  exit 2
fi

if $fix; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
differ=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue  # deleted, not yet committed
  if ! "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  printf 'check_format: not as clang-format writes it: %s\n' "${differ[@]}" >&2
  echo "check_format: run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files as clang-format writes them"
