#!/usr/bin/env bash
# Checks that every system file the build and the scripts take by its path comes with a package that
# scripts/packages.sh names, so that a new machine (where installs leave recommended packages out) gets
# it. The paths are the absolute ones written in the tracked scripts and CMake files (comments left
# aside); the files of the card lab's small Linux (cardlab/guest-init.sh, /opt/ inside it) are not the
# host's. A path owned by a package that Debian installs everywhere (Essential or required) passes too.
# Run with every stage's packages installed (scripts/test.sh does so before its first stage).
#   scripts/check-packages.sh        prints each path with its package; exits 1 naming what is missing
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/packages.sh

named=" "
for list in $(compgen -v KESTRAVA_ | grep '_PACKAGES$'); do
  declare -n packages="$list"
  named+="${packages[*]} "
  unset -n packages
done

everywhere() {
  local fields
  fields="$(dpkg-query -W -f='${Essential} ${Priority}' "$1" 2>/dev/null)" || return 1
  case "$fields" in yes* | *required) return 0 ;; *) return 1 ;; esac
}

mapfile -t sources < <(git ls-files -- '*.sh' '*.cmake' '*CMakeLists.txt' '.ci/*' | grep -v '^cardlab/guest-init.sh$')
mapfile -t paths < <(sed -e 's/^[[:space:]]*#.*//' -e 's/[[:space:]]#.*//' "${sources[@]}" |
  grep -oP '(?<![\w}$/.~-])/(usr|bin|sbin|lib|lib64|etc)/[A-Za-z0-9_./+-]*[A-Za-z0-9_+-]' | sort -u)

status=0
for path in "${paths[@]}"; do
  [ -d "$path" ] && continue
  # Debian 12 merges /bin into /usr/bin; dpkg knows a file by the path its package lists.
  owner="$({ dpkg -S "$path" || dpkg -S "$(realpath -m "$path")"; } 2>/dev/null | sed -n '1s/:.*//p' || true)"
  owner="${owner%%,*}"
  if [ -z "$owner" ]; then
    echo "check-packages: $path belongs to no installed package (install the stages' packages first)" >&2
    status=1
  elif [[ "$named" == *" $owner "* ]] || everywhere "$owner"; then
    echo "$path: $owner"
  else
    echo "check-packages: $path comes with $owner, which scripts/packages.sh does not name" >&2
    status=1
  fi
done
exit "$status"
