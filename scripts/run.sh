#!/usr/bin/env bash
# Builds the window and kestrava-cli in the release preset's tree (build/release, shared with the tests) and
# opens the window; the arguments go to the program (the first is the directory the file dialog starts
# in). kestrava-cli is then build/release/cli/kestrava-cli.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/packages.sh"
kestrava_ensure_packages "${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_TEST_PACKAGES[@]}"

build="$root/build/release"
log="$root/build/run.log"
mkdir -p "$root/build"
# The build is quiet when it works, so that the program's own output stands alone; a failure shows all.
if ! { cd "$root" && cmake --preset release && cmake --build --preset release --target kestrava kestrava-cli; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (log: $log)" >&2
  exit 1
fi
# Without a display the program says so in one line and names kestrava-cli.
exec "$build/ui/kestrava" "$@"
