#!/usr/bin/env bash
# Builds the Debian package of a build tree, unpacks it into a temporary root and checks that it holds
# exactly the files a user expects, that its metadata names its dependencies, and that what it installs
# works: the program runs, the man page renders without warnings, the desktop entry validates, and
# lintian finds nothing new.
# Usage: package_test.sh BUILD_DIR "EXPECTED --version LINE" PROGRAM...
set -euo pipefail

build="$1"
version_line="$2"
shift 2
programs=("$@")

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"

# The package goes to the temporary folder, with CPack's staging tree, so the build tree stays as it was.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb, found ${#debs[@]}" >&2
  exit 1
fi
deb="${debs[0]}"
echo "package: $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kestrava ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' has no address"
[ -n "$(field Description)" ] || fail "no Description"
# dpkg-shlibdeps found the libraries the programs link to.
depends="$(field Depends)"
echo "depends: $depends"
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends '$depends' lacks $library"
done

root="$work/root"
dpkg -x "$deb" "$root"

expected=(
  usr/share/bash-completion/completions/kestrava-cli
)
for program in "${programs[@]}"; do
  expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
  if [ "$program" = kestrava ]; then
    expected+=(usr/share/applications/kestrava.desktop usr/share/icons/hicolor/scalable/apps/kestrava.svg)
  fi
done
expected_list="$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)"
actual_list="$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$expected_list" != "$actual_list" ]; then
  fail "the package's files differ from the expected list (< expected, > packaged):"
  diff <(echo "$expected_list") <(echo "$actual_list") >&2 || true
fi
echo "files:"
sed 's/^/  /' <<<"$actual_list"

for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

if [ -x "$root/usr/bin/kestrava-cli" ]; then
  shown="$("$root/usr/bin/kestrava-cli" --version 2>&1)" || fail "kestrava-cli --version failed"
  [ "$shown" = "$version_line" ] || fail "kestrava-cli --version printed '$shown', expected '$version_line'"
fi

for program in "${programs[@]}"; do
  man_page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$man_page" ] || continue
  gzip -t "$man_page" || fail "the man page of $program is not a valid gzip file"
  rendered="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>"$work/man.err")" ||
    fail "man could not render the man page of $program"
  if [ -s "$work/man.err" ]; then
    fail "man warned while rendering the man page of $program:"
    cat "$work/man.err" >&2
  fi
  [[ "$rendered" == *"SYNOPSIS"*"$program"*"DESCRIPTION"* ]] || fail "the man page of $program lacks a synopsis"
  [[ "$rendered" != *"@"*"@"* ]] || fail "the man page of $program holds an unreplaced @VARIABLE@"
done
cli_page="$root/usr/share/man/man1/kestrava-cli.1.gz"
if [ -f "$cli_page" ]; then
  [[ "$(MANWIDTH=80 man -l "$cli_page" 2>/dev/null)" == *"OPTIONS"*"--dry-run"* ]] ||
    fail "the man page of kestrava-cli lacks its options"
fi

desktop="$root/usr/share/applications/kestrava.desktop"
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" >&2 || fail "desktop-file-validate rejects kestrava.desktop"
  else
    echo "note: desktop-file-validate is not installed; the desktop entry was not validated"
  fi
fi

completion="$root/usr/share/bash-completion/completions/kestrava-cli"
if [ -f "$completion" ]; then
  registered="$(bash -c '. "$1" && complete -p kestrava-cli' bash "$completion" 2>&1)" ||
    fail "sourcing the completion failed: $registered"
  [[ "$registered" == *"-F _kestrava_cli kestrava-cli" ]] || fail "the completion registers '$registered'"
fi

icon="$root/usr/share/icons/hicolor/scalable/apps/kestrava.svg"
if [ -f "$icon" ]; then
  grep -q '<svg' "$icon" || fail "kestrava.svg is not an SVG image"
fi

# Debian's own checks of a package. The project has no licence text yet to install as its copyright
# file, and no Debian changelog; every other error or warning fails.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags no-copyright-file,no-changelog "$deb" >&2 ||
    fail "lintian finds errors or warnings in the package"
else
  echo "note: lintian is not installed; the package was not linted"
fi

finish_checks "the package holds what it should"
