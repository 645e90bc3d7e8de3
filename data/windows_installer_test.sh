#!/usr/bin/env bash
# Installs the Windows installer silently (/S) under Wine and takes it away again with its uninstaller.
# Installed: exactly the files of the ZIP (the same install rules make both) and the uninstaller, in
# Program Files\Kestrava of the 64-bit side; a Start-menu entry for every user that opens the window where
# the package has one, the English readme otherwise (Wine runs in English here); the program's Uninstall
# key in the registry's 64-bit view. Uninstalled: none of it left. The exit status says nothing: a 32-bit
# installer without 32-bit Wine does nothing and exits 0, and the uninstaller returns at once, while a
# copy of it goes on working, so each effect is looked for and the uninstaller's is waited for.
# What an earlier, broken run left in the prefix is taken away first, and this run's on exit.
# Usage: windows_installer_test.sh PREFIX INSTALLER.exe PACKAGE.zip
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: windows_installer_test.sh PREFIX INSTALLER.exe PACKAGE.zip" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(realpath -m "$1")"
installer="$2"
zip="$3"

. "$root/data/check_support.sh"

folder="$prefix/drive_c/Program Files/Kestrava"
folder32="$prefix/drive_c/Program Files (x86)/Kestrava"
entry="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrava.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrava'
key32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Kestrava'

wine_run() {
  "$root/scripts/wine-run.sh" "$prefix" "$@"
}

# The key's values, one "NAME TYPE VALUE" line each; fails when there is no such key.
registry() {
  wine_run reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p'
}

clean_prefix() {
  rm -rf "$folder" "$folder32" "$entry"
  wine_run reg delete "$key" /f >/dev/null 2>&1 || true
  wine_run reg delete "$key32" /f >/dev/null 2>&1 || true
}
clean_prefix
trap 'clean_prefix; rm -rf "$work"' EXIT

expected="$({ cmake -E tar tf "$zip"; echo uninstall.exe; } | LC_ALL=C sort | tr '\n' ' ')"
expected="${expected% }"
if [[ " $expected" == *" kestrava.exe "* ]]; then
  entry_target='Kestrava\kestrava.exe'
else
  entry_target='Kestrava\README-en.txt'
fi

echo "installing $(basename "$installer") ($(stat -c %s "$installer") bytes) with /S"
wine_run "$installer" /S || fail "the installer exited with $?"
if [ ! -d "$folder" ]; then
  fail "nothing in Program Files\\Kestrava"
else
  installed="$(cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')"
  installed="${installed% }"
  [ "$installed" = "$expected" ] || fail "Program Files\\Kestrava holds $installed; expected $expected"
fi
[ ! -e "$folder32" ] || fail "installed among the 32-bit programs: Program Files (x86)\\Kestrava"
if [ ! -f "$entry" ]; then
  fail "no Start-menu entry Kestrava.lnk for all users"
elif ! LC_ALL=C grep -qaF "$entry_target" "$entry"; then
  fail "the Start-menu entry does not open $entry_target"
fi
values="$(registry "$key" || true)"
for expected_value in 'DisplayName    REG_SZ    Kestrava ' \
  'UninstallString    REG_SZ    "C:\Program Files\Kestrava\uninstall.exe"' \
  'QuietUninstallString    REG_SZ    "C:\Program Files\Kestrava\uninstall.exe" /S' \
  'InstallLocation    REG_SZ    C:\Program Files\Kestrava'; do
  grep -qF "$expected_value" <<<"$values" || fail "the Uninstall key lacks: $expected_value"
done
if registry "$key32" >/dev/null; then
  fail "an Uninstall key in the registry's 32-bit view"
fi

echo "uninstalling with /S"
milliseconds() { echo $(($(date +%s%N) / 1000000)); }
started="$(milliseconds)"
wine_run 'C:\Program Files\Kestrava\uninstall.exe' /S || fail "the uninstaller exited with $?"
echo "the uninstaller returned after $(($(milliseconds) - started)) ms"
# Its key goes last.
while registry "$key" >/dev/null && [ $(($(milliseconds) - started)) -lt 60000 ]; do
  sleep 0.2
done
echo "its work was done after $(($(milliseconds) - started)) ms"
[ ! -e "$folder" ] || fail "left in Program Files\\Kestrava: $(find "$folder" -mindepth 1 -printf '%P ')"
[ ! -e "$entry" ] || fail "the Start-menu entry is left"
if registry "$key" >/dev/null; then
  fail "the Uninstall key is left"
fi

finish_checks "The installer put $expected under Program Files\\Kestrava with its Start-menu entry and Uninstall key, and its uninstaller took them away"
