#!/usr/bin/env bash
# Runs Windows programs under Wine in a prefix of their own; CTest starts every Windows test program
# through it (CMAKE_CROSSCOMPILING_EMULATOR, cmake/windows.cmake).
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT]...   runs the program, with its exit status
#   scripts/wine-run.sh PREFIX --start                 makes the prefix if it is missing, and keeps
#                                                      Wine's server and services running for the tests
#   scripts/wine-run.sh PREFIX --stop                  ends them
# A fresh prefix takes about 700 MB and 10 s. A cold Wine takes 2 to 3 s to start a program, a running one
# a few hundredths: start it once before a test run and stop it after.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT]... | PREFIX --start | PREFIX --stop" >&2
  exit 2
fi
# Wine takes only an absolute prefix.
prefix="$(realpath -m "$1")"
shift

export WINEPREFIX="$prefix"
# Without a UTF-8 locale Wine converts file names through code page 1252.
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export WINEDEBUG=-all
# No prompt to install Mono or Gecko, and no menu entries or file associations written into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# A prefix is made once, by one process: two tests that start at once would both make it. The lock is
# not passed on (--close): the services that Wine starts with the prefix outlive wineboot and would hold it.
ensure_prefix() {
  if [ -f "$prefix/system.reg" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$prefix")"
  if ! flock --close "$prefix.lock" sh -c \
    'test -f "$1/system.reg" || wineboot --init >"$1.log" 2>&1 </dev/null' sh "$prefix"; then
    echo "wine-run.sh: Wine could not make the prefix $prefix:" >&2
    cat "$prefix.log" >&2
    exit 1
  fi
}

case "$1" in
  --start)
    # A server already running for the prefix would refuse a persistent one: it ends first.
    mkdir -p "$prefix"
    wineserver --kill >/dev/null 2>&1 </dev/null || true
    wineserver --wait >/dev/null 2>&1 </dev/null || true
    # The server, and the services the first program starts, outlive the programs and would hold their
    # output open: CTest would wait for it to close. So they start here, with their output elsewhere.
    wineserver --persistent >/dev/null 2>&1 </dev/null
    ensure_prefix
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    ;;
  --stop)
    wineserver --kill >/dev/null 2>&1 </dev/null || true
    wineserver --wait >/dev/null 2>&1 </dev/null || true
    ;;
  *)
    ensure_prefix
    for argument in "$@"; do
      # A Windows program ends its lines with CR LF; CTest reads the test names of this listing by lines.
      if [ "$argument" = --gtest_list_tests ]; then
        wine "$@" | tr -d '\r'
        exit "${PIPESTATUS[0]}"
      fi
    done
    exec wine "$@"
    ;;
esac
