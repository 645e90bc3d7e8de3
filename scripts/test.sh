#!/usr/bin/env bash
# Builds and tests through the CMake presets (CMakePresets.json), installing the Debian packages they
# need first. Exits non-zero on any failure.
#   scripts/test.sh               what CI runs: the format check, then the release preset's tests (with
#                                 the Debian package test), the sanitize preset's tests, every fuzz
#                                 target for KESTRAVA_FUZZ_SECONDS (default 30) seconds, and the card
#                                 lab's short campaign (power cuts on the real kernel drivers, cardlab/)
#   scripts/test.sh STAGE...      only these: format, release, debug, sanitize, fuzz, card
# KESTRAVA_FORMAT_ALL=1 makes the format check look at every tracked source, not only the changed ones.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() {
  echo "usage: scripts/test.sh [format|release|debug|sanitize|fuzz|card]..." >&2
  exit 2
}

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(format release sanitize fuzz card)
fi
. "$root/scripts/packages.sh"
packages=()
for stage in "${stages[@]}"; do
  case "$stage" in
    format) packages+=("${KESTRAVA_FORMAT_PACKAGES[@]}") ;;
    release) packages+=("${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_TEST_PACKAGES[@]}"
                        "${KESTRAVA_PACKAGE_PACKAGES[@]}") ;;
    debug | sanitize) packages+=("${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_TEST_PACKAGES[@]}") ;;
    fuzz) packages+=("${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_FUZZ_PACKAGES[@]}") ;;
    card) packages+=("${KESTRAVA_CARD_PACKAGES[@]}") ;;
    *) usage ;;
  esac
done
kestrava_ensure_packages "${packages[@]}"

jobs="$(nproc 2>/dev/null || echo 2)"

run_preset() {
  local preset="$1"
  echo "== $preset: configure, build, test =="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

for stage in "${stages[@]}"; do
  case "$stage" in
    format)
      echo "== format =="
      if [ "${KESTRAVA_FORMAT_ALL:-0}" = 1 ]; then
        scripts/check-format.sh --all
      else
        scripts/check-format.sh
      fi
      ;;
    fuzz)
      echo "== fuzz targets, ${KESTRAVA_FUZZ_SECONDS:-30} s each =="
      scripts/fuzz.sh "${KESTRAVA_FUZZ_SECONDS:-30}"
      ;;
    card)
      echo "== card lab: power cuts on FAT32, exFAT and ext4 =="
      cardlab/lab.sh setup
      cardlab/lab.sh campaign short
      ;;
    *) run_preset "$stage" ;;
  esac
done

echo "Passed: ${stages[*]}"
