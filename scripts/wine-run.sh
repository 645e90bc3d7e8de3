#!/usr/bin/env bash
# Runs Windows programs under Wine in a prefix of their own; CTest starts every Windows test program
# through it (CMAKE_CROSSCOMPILING_EMULATOR, cmake/windows.cmake).
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT]...   runs the program and gives its exit status
#   scripts/wine-run.sh PREFIX --start                 makes the prefix if it is missing and keeps Wine
#                                                      running until --stop
#   scripts/wine-run.sh PREFIX --stop                  ends Wine in the prefix
# A new prefix takes about 700 MB and 5 to 10 s. A program takes 2 to 3 s to start where Wine is not
# running yet, a tenth of a second where it is.
#
# Windows are shown on an Xvfb display of the prefix's own (its number in PREFIX.display), started with
# Wine's server and ended with it, whatever display the caller has: the tests' windows look the same
# everywhere and never appear on a desktop. The prefix is set up for the window once: Japanese faces
# (the IPA fonts stand in for "MS UI Gothic", "ＭＳ Ｐゴシック" and "ＭＳ 明朝"; without them Japanese shows
# as boxes), the Marlett and Tahoma faces Debian's Wine leaves out (without Marlett the caption buttons
# show "0 1 r"), and windows drawn by Wine itself, since no window manager runs.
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

# CTest waits until nothing holds a test's output open any more. Wine's server, and the services that
# the first program in a prefix starts, outlive that program: started by a test, they would hold its
# output until they end. So they are started here, with their output elsewhere, before the program; the
# server stays for PERSISTENCE (-p30: 30 s after the last program; -p: until --stop). A new prefix is made
# by a Wine of its own, which is ended then: programs that meet the Wine that made the prefix start
# services of their own, one set each. Under a lock, so that of two tests starting at once one starts
# Wine or makes the prefix and the other waits for it; the lock is not passed on (--close), since the
# services outlive the command.
prepare() {
  mkdir -p "$prefix"
  if ! flock --close "$prefix.lock" sh -c '
    prefix="$1"
    persistence="$2"
    configure="$3"
    if ! test -f "$prefix/system.reg"; then
      wineboot --init >"$prefix.log" 2>&1 </dev/null || exit 1
      wineserver --kill >/dev/null 2>&1 </dev/null
      wineserver --wait >/dev/null 2>&1 </dev/null
    fi
    # The display: the one recorded while its Xvfb lives, else a new one.
    display=""
    if test -f "$prefix.display"; then
      read -r number pid <"$prefix.display" || true
      if kill -0 "$pid" 2>/dev/null; then
        display=":$number"
      fi
    fi
    started=""
    if test -z "$display"; then
      exec 3>"$prefix.xvfb"
      setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
      started=$!
      exec 3>&-
      for _ in $(seq 100); do
        test -s "$prefix.xvfb" && break
        sleep 0.1
      done
      number="$(head -n 1 "$prefix.xvfb")"
      test -n "$number" || exit 1
      echo "$number $started" >"$prefix.display"
      display=":$number"
    fi
    export DISPLAY="$display"
    # A server that runs already was started here, services and all.
    fresh=""
    if wineserver "$persistence" >/dev/null 2>&1 </dev/null; then
      fresh=yes
    fi
    if test -n "$started"; then
      # The display ends with the server, whether this call started it or it ran already.
      setsid sh -c "wineserver --wait; kill $started" >/dev/null 2>&1 </dev/null &
    fi
    if test -n "$fresh$started"; then
      test -f "$prefix/kestrava-window-setup-2" || "$configure" "$prefix" >>"$prefix.log" 2>&1 </dev/null || exit 1
      wine cmd /c exit >/dev/null 2>&1 </dev/null
    fi' sh "$prefix" "$1" "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/wine-window-setup.sh"; then
    echo "wine-run.sh: Wine could not make the prefix $prefix:" >&2
    cat "$prefix.log" >&2
    exit 1
  fi
  read -r number _ <"$prefix.display"
  export DISPLAY=":$number"
}

# Ends Wine in the prefix, and its display with it.
stop() {
  wineserver --kill >/dev/null 2>&1 </dev/null || true
  wineserver --wait >/dev/null 2>&1 </dev/null || true
  if [ -f "$prefix.display" ]; then
    local number pid
    read -r number pid <"$prefix.display" || true
    kill "$pid" 2>/dev/null || true
    rm -f "$prefix.display"
  fi
}

case "$1" in
  --start)
    # A server already running would stay as it was started: it ends first.
    stop
    prepare -p
    ;;
  --stop)
    stop
    ;;
  *)
    prepare -p30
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
