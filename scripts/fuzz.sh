#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build/fuzz and runs each for SECONDS (default 30),
# starting from its seeds in fuzz/corpus/<target>/ (new inputs go to build/fuzz/corpus/, the seeds stay
# as they are). Exits non-zero on any crash, broken property or sanitizer report; the input that caused
# it is left in build/fuzz/artifacts/. Prints the executions each target made.
# With KESTRAVA_LOCK set to a lock file, the build and each run take it in turn (flock).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/packages.sh"
kestrava_ensure_packages "${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_FUZZ_PACKAGES[@]}"

seconds="${1:-30}"
build="$root/build/fuzz"
targets=(fuzz_date_scanner fuzz_date_tag fuzz_target_name fuzz_backup fuzz_heif_reader fuzz_quicktime_reader
  fuzz_cr3_reader fuzz_tiff_raw_reader fuzz_avi_reader fuzz_webp_reader fuzz_png_reader fuzz_mts_reader)

locked() {
  if [ -n "${KESTRAVA_LOCK:-}" ]; then
    flock "$KESTRAVA_LOCK" "$@"
  else
    "$@"
  fi
}

(cd "$root" && locked cmake --preset fuzz -DKESTRAVA_BUILD_TESTS=OFF)
locked cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
summary=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/$target.log"
  echo "== $target: ${seconds} s =="
  if ! locked "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target FAILED (log: $log)" >&2
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  summary+=("$target: ${runs:-?} executions in ${seconds} s")
done
printf '%s\n' "${summary[@]}"
