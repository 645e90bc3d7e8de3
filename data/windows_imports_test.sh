#!/usr/bin/env bash
# Checks that each Windows program loads only DLLs that every Windows has, so that it runs when copied
# alone onto a machine; a DLL of the compiler's run-times (libstdc++-6, libgcc_s_seh-1, libwinpthread-1)
# means a library was linked dynamically.
# Usage: windows_imports_test.sh OBJDUMP PROGRAM.exe...
set -euo pipefail

objdump="$1"
shift
[ $# -gt 0 ] || { echo "no program to check" >&2; exit 2; }

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"

# The system's own DLLs, in any letter case; api-ms-win-* are the Universal C run-time's API sets.
system_dll='^(kernel32|msvcrt|ucrtbase|advapi32|user32|gdi32|comctl32|comdlg32|shell32|ole32|shlwapi|ntdll|bcrypt|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$'

for program in "$@"; do
  if ! dumped="$("$objdump" -p "$program")"; then
    fail "$objdump could not read $program"
    continue
  fi
  dlls="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dumped")"
  if [ -z "$dlls" ]; then
    fail "$program: no imported DLL found; objdump's output has changed?"
    continue
  fi
  while IFS= read -r dll; do
    if ! grep -qiE "$system_dll" <<<"$dll"; then
      fail "$(basename "$program") needs $dll, which a Windows machine does not have"
    fi
  done <<<"$dlls"
done

finish_checks "$# program(s) need only the system's DLLs"
