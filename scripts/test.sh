#!/usr/bin/env bash
# Builds and tests through the CMake presets (CMakePresets.json), installing the Debian packages they
# need first. Exits non-zero on any failure.
#   scripts/test.sh               what CI runs: the check that every system file the scripts take by its
#                                 path comes with a package that scripts/packages.sh names, the format
#                                 check, then the release preset's tests (with
#                                 the Debian package test), the sanitize preset's tests, the Windows
#                                 build's tests under Wine, its ZIP and its installer (installed and
#                                 uninstalled under Wine), every fuzz target for
#                                 KESTRAVA_FUZZ_SECONDS (default 30) seconds, and the card lab's short
#                                 campaign (power cuts on the real kernel drivers, cardlab/)
#   scripts/test.sh STAGE...      only these: packages, format, release, debug, sanitize, windows, fuzz,
#                                 card
# KESTRAVA_FORMAT_ALL=1 makes the format check look at every tracked source, not only the changed ones.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() {
  echo "usage: scripts/test.sh [packages|format|release|debug|sanitize|windows|fuzz|card]..." >&2
  exit 2
}

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(packages format release sanitize windows fuzz card)
fi
. "$root/scripts/packages.sh"
packages=()
for stage in "${stages[@]}"; do
  case "$stage" in
    packages)
      for list in $(compgen -v KESTRAVA_ | grep '_PACKAGES$'); do
        declare -n named="$list"
        packages+=("${named[@]}")
        unset -n named
      done
      ;;
    format) packages+=("${KESTRAVA_FORMAT_PACKAGES[@]}") ;;
    release) packages+=("${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_TEST_PACKAGES[@]}"
                        "${KESTRAVA_PACKAGE_PACKAGES[@]}") ;;
    debug | sanitize) packages+=("${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_TEST_PACKAGES[@]}") ;;
    windows) packages+=("${KESTRAVA_WINDOWS_PACKAGES[@]}") ;;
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
  ctest --preset "$preset" -j "$jobs" --output-on-failure
}

# The ZIP and the installer of the Windows build: the ZIP holds the two programs and the readmes, nothing
# else, and the installer installs and uninstalls under Wine. Called
# where a failure does not stop the script: each step says whether it failed.
package_windows() {
  local prefix="$1"
  cpack --preset windows || return 1
  local zips=(build/windows/kestrava-*-win64.zip) installers=(build/windows/kestrava-*-win64.exe)
  local expected="README-en.txt README-ja.txt kestrava-cli.exe kestrava.exe " listed
  listed="$(cmake -E tar tf "${zips[0]}" | LC_ALL=C sort | tr '\n' ' ')"
  if [ "${#zips[@]}" -ne 1 ] || [ "$listed" != "$expected" ]; then
    echo "windows: ${zips[*]} holds $listed" >&2
    return 1
  fi
  if [ "${#installers[@]}" -ne 1 ]; then
    echo "windows: not one installer: ${installers[*]}" >&2
    return 1
  fi
  data/windows_installer_test.sh "$prefix" "${installers[0]}" "${zips[0]}"
}

# The Windows build's tests under Wine, in a prefix of the build (made on the first run, about 700 MB),
# then its ZIP and its installer. Wine's server and services run for the whole test run: started by each
# test, they would cost seconds a test.
run_windows() {
  echo "== windows: configure, build, test under Wine, package =="
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  local prefix=build/windows/wineprefix status=0
  scripts/wine-run.sh "$prefix" --start
  # A test that fails is tried once more, its first output shown: once in a fresh clone a Windows test
  # failed within 20 ms, before it could have run, and passed on every later run; a test that fails
  # twice fails the stage.
  { ctest --preset windows -j "$jobs" --timeout 120 --output-on-failure --repeat until-pass:2 &&
      package_windows "$prefix"; } || status=$?
  scripts/wine-run.sh "$prefix" --stop
  return "$status"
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
    packages)
      echo "== packages: every system file the scripts take comes with a named package =="
      scripts/check-packages.sh
      ;;
    windows) run_windows ;;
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
