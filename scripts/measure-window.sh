#!/usr/bin/env bash
# Measures the window's start-up time to its first paint (offscreen, and on an X server when one is
# given in $DISPLAY) and a run over N photos (default 10000) through the window, with nothing shown,
# and through kestrava-cli, each on a fresh copy of the same photos in a temporary directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-10000}"
build="$root/build/release"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target kestrava-window-bench kestrava-cli >/dev/null)
bench="$build/ui/tools/kestrava-window-bench"

echo "== start-up =="
# In-process (from main) and for the whole process, exec and dynamic loading included.
for i in 1 2 3; do
  start=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen "$bench" startup 2>/dev/null | sed 's/^/offscreen: /'
  echo "offscreen: whole process: $(( ($(date +%s%N) - start) / 1000000 )) ms"
done
if [ -n "${DISPLAY:-}" ]; then
  for i in 1 2 3; do QT_QPA_PLATFORM=xcb "$bench" startup 2>/dev/null | sed 's/^/xcb: /'; done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fresh() {
  rm -rf "$work/photos"
  mkdir "$work/photos"
  "$bench" make "$work/photos" "$count"
  sync
}
echo "== $count files =="
fresh
QT_QPA_PLATFORM=offscreen "$bench" window "$work/photos" 2>/dev/null | sed 's/^/offscreen: /'
if [ -n "${DISPLAY:-}" ]; then
  fresh
  QT_QPA_PLATFORM=xcb "$bench" window "$work/photos" 2>/dev/null | sed 's/^/xcb: /'
fi
fresh
"$bench" plain "$work/photos"
fresh
start=$(date +%s%N)
"$build/cli/kestrava-cli" --dir "$work/photos" >/dev/null
echo "kestrava-cli --dir: $(( ($(date +%s%N) - start) / 1000000 )) ms"
echo "== the count painted for every file, without the frame-rate limit =="
QT_QPA_PLATFORM=offscreen "$bench" paint "$count" 2>/dev/null | sed 's/^/offscreen: /'
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb "$bench" paint "$count" 2>/dev/null | sed 's/^/xcb: /'
fi
