#!/usr/bin/env bash
# Sets a Wine prefix up for the window, once (scripts/wine-run.sh calls it with the server running):
#   scripts/wine-window-setup.sh PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/packages.sh"
prefix="$1"
export WINEPREFIX="$prefix"
fonts="$prefix/drive_c/windows/Fonts"
mkdir -p "$fonts"
wine_fonts=(/usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf)
kestrava_require_files fonts-wine "${wine_fonts[@]}"
cp "${wine_fonts[@]}" "$fonts/"
replace() {
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$1" /t REG_SZ /d "$2" /f
}
replace "MS UI Gothic" IPAPGothic
replace "ＭＳ Ｐゴシック" IPAPGothic
replace "MS PGothic" IPAPGothic
replace "ＭＳ ゴシック" IPAGothic
replace "MS Gothic" IPAGothic
replace "ＭＳ 明朝" IPAMincho
replace "MS Mincho" IPAMincho
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
# Title bars as a Japanese Windows draws them: Wine's own caption font (Tahoma) has no Japanese, so a title
# such as the undo dialog's "元に戻す" would show boxes. The value is a LOGFONTW of 92 bytes: height -12,
# weight 400, SHIFTJIS_CHARSET, face "IPAPGothic" in UTF-16.
caption_font=f4ffffff000000000000000000000000900100000000008000000000490050004100500047006f0074006800690063000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000
for metric in CaptionFont SmCaptionFont; do
  wine reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v "$metric" /t REG_BINARY /d "$caption_font" /f
done
touch "$prefix/kestrava-window-setup-2"
