#!/usr/bin/env bash
# Checks that the man page and the bash completion offer what `kestrava-cli --help` offers: the same
# flags, and the same values for every flag that takes one of a list; then drives the completion as bash
# would, with and without "=" among the word breaks, and on files.
# Usage: docs_test.sh KESTRAVA_CLI MAN_PAGE COMPLETION
set -euo pipefail

cli="$(realpath "$1")"
man_page="$(realpath "$2")"
completion="$(realpath "$3")"

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"
# expect WHAT EXPECTED ACTUAL: compares two texts, one item a line.
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /' >&2 || true
  fi
}

help="$("$cli" --help)"
# The man page source with troff's escaped hyphens made plain.
man_text="$(sed 's/\\-/-/g' "$man_page")"

long_flags() { grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u; }
help_flags="$(long_flags <<<"$help")"
[ "$(wc -l <<<"$help_flags")" -ge 10 ] || fail "found too few flags in --help: $help_flags"
expect "the man page's flags differ from --help's (< --help, > man page)" "$help_flags" \
  "$(long_flags <<<"$man_text")"

# Flags with a value as --help writes them ("--calendar=western|wareki|kanji", "--rename=0..6") and as
# the man page's option headings do (".BR --calendar= { western | wareki | kanji }").
help_forms="$(grep -oE -- '--[a-z-]+=[^ ]+' <<<"$help" | LC_ALL=C sort -u)"
man_forms="$(grep -E '^\.B[IR]? +--[a-z-]+=' <<<"$man_text" | sed -E 's/^\.[A-Z]+ +//; s/[{} "]//g' |
  LC_ALL=C sort -u)"
expect "the man page's flag values differ from --help's (< --help, > man page)" "$help_forms" "$man_forms"

# The values a flag's form lists, one a line: "a|b|c" or a range "0..6"; nothing for a placeholder.
values_of() {
  local form="${1#*=}"
  if [[ $form =~ ^([0-9]+)\.\.([0-9]+)$ ]]; then
    seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  elif [[ $form == *"|"* ]]; then
    tr '|' '\n' <<<"$form"
  fi
}

# complete WORD...: the completion's reply, one a line, for a command line whose last word is being
# completed, split into words as bash splits them with its default word breaks.
complete_words() {
  bash -c '
    . "$1" || exit 1
    shift
    COMP_WORDS=(kestrava-cli "$@")
    COMP_CWORD=$#
    _kestrava_cli
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$completion" "$@"
}

# What the completion offers for "--" is every flag, with "=" on those that take a value (sorted again
# with the "=": "--shift=" sorts after "--shift-from=").
expected_flags="$(while read -r flag; do
  if grep -qE -- "^$flag=" <<<"$help_forms"; then echo "$flag="; else echo "$flag"; fi
done <<<"$help_flags" | LC_ALL=C sort)"
expect "completing '--' differs from --help's flags (< expected, > offered)" "$expected_flags" \
  "$(complete_words -- | LC_ALL=C sort)"
expect "completing '--dr' is not --dry-run" "--dry-run" "$(complete_words --dr)"

while read -r form; do
  flag="${form%%=*}"
  values="$(values_of "$form")"
  [ -n "$values" ] || continue
  first="$(head -n 1 <<<"$values")"
  # Bash's default breaks "--flag=v" into "--flag" "=" "v"; without "=" among the breaks it is one word.
  expect "completing '$flag='" "$values" "$(complete_words "$flag" "=")"
  expect "completing '$flag=${first:0:1}'" "$(grep -E "^${first:0:1}" <<<"$values")" \
    "$(complete_words "$flag" "=" "${first:0:1}")"
  expect "completing '$flag=' as one word" "$(sed "s/^/$flag=/" <<<"$values")" \
    "$(complete_words "$flag=")"
done <<<"$help_forms"

# Files and directories, and after "--" even names that look like flags.
mkdir "$work/card" "$work/card/DCIM"
touch "$work/card/DSC01.JPG" "$work/card/DSC02.AVI" "$work/card/--weekday.JPG" "$work/card/notes.txt"
cd "$work/card"
expect "completing 'DSC'" "$(printf '%s\n' DSC01.JPG DSC02.AVI)" "$(complete_words DSC | LC_ALL=C sort)"
expect "completing 'DC' to the directory" "DCIM" "$(complete_words --dir DC)"
expect "completing a file after a flag with a value" "notes.txt" "$(complete_words --rename = 3 no)"
expect "completing '--week' after '--'" "--weekday.JPG" "$(complete_words -- --week)"
expect "completing '--week' as a flag" "--weekday" "$(complete_words --week)"

finish_checks "the man page and the completion agree with --help"
