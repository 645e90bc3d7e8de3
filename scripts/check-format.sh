#!/usr/bin/env bash
# Checks that C++ sources are laid out as the repository's .clang-format says, and names those that are
# not. Checks the sources changed since BASE (tracked changes, staged or not, and new untracked files);
# BASE defaults to the merge base with origin/main (or with main, in a clone without that remote), and
# with no base found, or with --all, every tracked source is checked.
# Usage: scripts/check-format.sh [--all | BASE]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

base=""
case "${1:-}" in
  --all) ;;
  "") base="$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null || true)" ;;
  -*)
    echo "usage: scripts/check-format.sh [--all | BASE]" >&2
    exit 2
    ;;
  *) base="$(git rev-parse --verify --quiet "$1^{commit}")" || {
       echo "check-format.sh: no such commit: $1" >&2
       exit 2
     } ;;
esac

sources=('*.cc' '*.h')
if [ -n "$base" ]; then
  what="changed since $(git rev-parse --short "$base")"
  mapfile -t files < <({
    git diff --name-only --diff-filter=ACMR "$base" -- "${sources[@]}"
    git ls-files --others --exclude-standard -- "${sources[@]}"
  } | LC_ALL=C sort -u)
else
  what="tracked"
  mapfile -t files < <(git ls-files -- "${sources[@]}")
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ sources $what"
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "format: these files are not formatted by clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "format: run  clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format: ${#files[@]} C++ sources $what are formatted"
