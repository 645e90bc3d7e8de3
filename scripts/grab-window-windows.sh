#!/usr/bin/env bash
# Grabs the Windows window under Wine and Xvfb into docs/window-windows.png (100 %) and
# docs/window-windows-150.png (150 %, LogPixels 144), as it looks with its defaults and a chosen file:
# the file is chosen in the real open dialog, with the keys a user would type. Then its undo dialog, after
# a run over a card folder of three photos, into docs/undo-dialog-windows.png (100 %), opened with Ctrl+Z.
# `scripts/grab-window-windows.sh undo-dialog` grabs the undo dialog alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/packages.sh
kestrava_ensure_packages "${KESTRAVA_WINDOWS_PACKAGES[@]}"
cmake --preset windows >/dev/null
cmake --build --preset windows --target kestrava >/dev/null
prefix="$(realpath -m build/windows/wineprefix)"
scripts/wine-run.sh "$prefix" --start
trap 'scripts/wine-run.sh "$prefix" --stop' EXIT
read -r number _ <"$prefix.display"
export DISPLAY=":$number" WINEPREFIX="$prefix" WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8

# A card folder inside the prefix, so that the chosen path reads as a Windows path does.
mkdir -p "$prefix/drive_c/DCIM/100KSTRV"
printf 'photo' >"$prefix/drive_c/DCIM/100KSTRV/IMG_0001.JPG"
# Settings of a fresh start beside the program, none left from another run.
rm -f build/windows/ui/kestrava.cnf

# One grab at `dpi`: the window starts, ファイル選択 is clicked at its place on the screen (the design's
# pixels scaled, inside the frame the system draws), the path typed into the dialog, and the window drawn
# into `out` once the dialog is gone.
grab() {
  local dpi="$1" out="$2"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wine build/windows/ui/kestrava.exe >/dev/null 2>&1 &
  local program=$! window=""
  for _ in $(seq 100); do
    window="$(xdotool search --name '^Kestrava$' 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "grab-window-windows.sh: the window did not open" >&2; return 1; }
  sleep 1
  local outer_width outer_height
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
  outer_width="$WIDTH" outer_height="$HEIGHT"
  # The client area is the design's 510 x 419 scaled; the frame is even at the sides and the bottom.
  local client_width=$(((510 * dpi + 48) / 96)) client_height=$(((419 * dpi + 48) / 96))
  local border=$(((outer_width - client_width) / 2))
  local top=$((outer_height - client_height - border))
  # BitBtn1: 123, 271, 102 x 25.
  local x=$((border + (174 * dpi + 48) / 96)) y=$((top + (283 * dpi + 48) / 96))
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool mousemove --window "$window" "$x" "$y" click 1
  local dialog=""
  for _ in $(seq 100); do
    dialog="$(xdotool search --onlyvisible --name '^(Open|開く)$' 2>/dev/null | head -n 1)" && [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "grab-window-windows.sh: the open dialog did not open" >&2; return 1; }
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool type --delay 20 'C:\DCIM\100KSTRV\IMG_0001.JPG'
  xdotool key Return
  sleep "${GRAB_WAIT:-5}"  # until Wine has painted the label at its new size
  xwd -id "$window" -silent | convert xwd:- "$out"
  # BitBtn2 (278, 8, 123 x 25) quits without saving.
  xdotool mousemove --window "$window" $((border + (340 * dpi + 48) / 96)) $((top + (20 * dpi + 48) / 96)) click 1
  wait "$program" 2>/dev/null || true
  echo "wrote $out"
}

# A JPEG whose Exif segment holds the date `1`.
photo() {
  printf '\xff\xd8\xff\xe1\x00\x24Exif\x00\x00MM*\x00\x00\x00\x00\x00%s\x00\xff\xdb' "$1"
  printf 'picture data %.0s' $(seq 20)
}

# The undo dialog at `dpi`: a run over the card folder (RadioGroup4's second item, ファイル選択, the path
# typed, 変換処理 実行, the box closed with Enter), then Ctrl+Z on the window, and the dialog drawn into
# `out`. The run's journal goes to the prefix's own state folder, emptied first.
grab_undo_dialog() {
  local dpi="$1" out="$2"
  rm -rf "$prefix"/drive_c/users/*/AppData/Local/Kestrava
  rm -f "$prefix"/drive_c/DCIM/100KSTRV/*
  for i in 1 2 3; do
    photo "2026:12:13 10:1$i:0$i" >"$prefix/drive_c/DCIM/100KSTRV/IMG_000$i.JPG"
  done
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wine build/windows/ui/kestrava.exe >/dev/null 2>&1 &
  local program=$! window=""
  for _ in $(seq 100); do
    window="$(xdotool search --name '^Kestrava$' 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "grab-window-windows.sh: the window did not open" >&2; return 1; }
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
  local client_width=$(((510 * dpi + 48) / 96)) client_height=$(((419 * dpi + 48) / 96))
  local border=$(((WIDTH - client_width) / 2))
  local top=$((HEIGHT - client_height - border))
  at() { xdotool mousemove --window "$window" $((border + ($1 * dpi + 48) / 96)) $((top + ($2 * dpi + 48) / 96)) click 1; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  at 30 364   # RadioGroup4's second item: every file of the folder
  at 174 283  # ファイル選択
  local dialog=""
  for _ in $(seq 100); do
    dialog="$(xdotool search --onlyvisible --name '^(Open|開く)$' 2>/dev/null | head -n 1)" && [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "grab-window-windows.sh: the open dialog did not open" >&2; return 1; }
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool type --delay 20 'C:\DCIM\100KSTRV\IMG_0001.JPG'
  xdotool key Return
  sleep 2
  at 63 400   # 変換処理 実行
  sleep 2
  xdotool key Return  # the box "3 件 処理しました"
  sleep 1
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key ctrl+z
  local undo=""
  for _ in $(seq 100); do
    undo="$(xdotool search --onlyvisible --name '^元に戻す$' 2>/dev/null | head -n 1)" && [ -n "$undo" ] && break
    sleep 0.1
  done
  [ -n "$undo" ] || { echo "grab-window-windows.sh: the undo dialog did not open" >&2; return 1; }
  sleep "${GRAB_WAIT:-5}"
  xwd -id "$undo" -silent | convert xwd:- "$out"
  xdotool windowfocus --sync "$undo" 2>/dev/null || true
  xdotool key Escape
  sleep 1
  at 340 20   # プログラム 終了
  wait "$program" 2>/dev/null || true
  echo "wrote $out"
}

if [ "${1:-}" != undo-dialog ]; then
  grab 96 docs/window-windows.png
  grab 144 docs/window-windows-150.png
fi
grab_undo_dialog 96 docs/undo-dialog-windows.png
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
