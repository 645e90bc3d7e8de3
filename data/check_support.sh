# Sourced by the data checks: a temporary folder ($work, removed on exit) and failures that are counted,
# so that one run names every check that failed; finish_checks ends the script accordingly.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# finish_checks SUCCESS_LINE: exits 1 after any failure, else prints the line.
finish_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
}
