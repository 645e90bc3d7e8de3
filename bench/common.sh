# What the bench scripts share, sourced by them: the build they time (BUILD, default build/release), the
# lock held around each timed run on a shared machine (KESTRAVA_BENCH_LOCK), and their work folder.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build/release}"
lock="${KESTRAVA_BENCH_LOCK:-}"
cli="$build/cli/kestrava-cli"

with_lock() {
  if [ -n "$lock" ]; then flock "$lock" "$@"; else "$@"; fi
}

# Sets `work`: BENCH_TMP where it is given, else a new folder kestrava-NAME-bench.XXXXXX in $TMPDIR or /tmp.
bench_work() {
  if [ -n "${BENCH_TMP:-}" ]; then
    work="$BENCH_TMP"
    mkdir -p "$work"
  else
    work="$(mktemp -d "${TMPDIR:-/tmp}/kestrava-$1-bench.XXXXXX")"
  fi
}
