#!/usr/bin/env bash
# Draws the window, offscreen, into docs/window.png (the picture in the README), as it looks with its
# defaults and a chosen file, and its undo dialog after a run into docs/undo-dialog.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target kestrava-grab >/dev/null
"$build/ui/tools/kestrava-grab" "$root/docs/window.png" 2>/dev/null
echo "wrote $root/docs/window.png"
"$build/ui/tools/kestrava-grab" --undo-dialog "$root/docs/undo-dialog.png" 2>/dev/null
echo "wrote $root/docs/undo-dialog.png"
