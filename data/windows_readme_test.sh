#!/usr/bin/env bash
# Checks the readmes of the Windows ZIP as Notepad reads them: UTF-8 with a byte-order mark (without it,
# Notepad before Windows 10 takes the machine's code page, CP932 on a Japanese Windows), every line ended
# by CR LF (without CR it shows the text as one line), and no byte that is not UTF-8.
# Usage: windows_readme_test.sh README...
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"

hex() { od -An -tx1 | tr -d ' \n'; }

for readme in "$@"; do
  name="$(basename "$readme")"
  if [ "$(head -c 3 "$readme" | hex)" != efbbbf ]; then
    fail "$name does not begin with the UTF-8 byte-order mark"
  fi
  if ! iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1; then
    fail "$name holds bytes that are not UTF-8"
  fi
  if [ "$(tail -c 2 "$readme" | hex)" != 0d0a ]; then
    fail "$name does not end with CR LF"
  fi
  line_feeds="$(LC_ALL=C tr -cd '\n' <"$readme" | wc -c)"
  crlf_ends="$(LC_ALL=C grep -c $'\r$' "$readme" || true)"
  returns="$(LC_ALL=C tr -cd '\r' <"$readme" | wc -c)"
  if [ "$crlf_ends" -ne "$line_feeds" ]; then
    fail "$name has $((line_feeds - crlf_ends)) line(s) ended by LF alone"
  fi
  if [ "$returns" -ne "$crlf_ends" ]; then
    fail "$name has $((returns - crlf_ends)) CR(s) that end no line"
  fi
done

finish_checks "$# readme(s) are UTF-8 with a byte-order mark and CR LF line ends"
