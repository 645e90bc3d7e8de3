#!/usr/bin/env bash
# Times run (a), `kestrava-cli --dir --no-backup`, side by side with its floors on folders of N camera-like
# JPEG files, and prints a Markdown table:
#
#   floor-safe    syscall_floor --safe: per file openat, read 4096, futimens, close, renameat2, and one syncfs
#   floor-safe-j  syscall_floor --safe --journal: the same and the undo's journal as a plain program keeps it
#                 (per file an fstat and two lines, each appended with one write before its change)
#   a             run (a), its journal kept in a state folder of the bench's own
#   a-nj          run (a) without its journal (no state folder)
#   a-base        run (a) by BASE_CLI, an older build, where given
#
#   bench/rename_run.sh [N...]        default: 1000 10000
#
# Each round makes a fresh copy of the corpus for every mode and syncs (the page cache stays warm), then
# holds the lock (KESTRAVA_BENCH_LOCK) once while it times the modes one after the other, in an order that
# turns with the round: on a machine whose builds hold the lock for minutes, one wait per round instead of
# one per mode. The table shows each mode's median time and the median over the rounds of its ratio to
# the safe floor with the journal, to the safe floor, to (a) without its journal and to (a).
#
# Environment: ROUNDS=5, KESTRAVA_BENCH_LOCK=FILE, BASE_CLI=FILE, BENCH_TMP=DIR (as in run.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${ROUNDS:-5}"
lock="${KESTRAVA_BENCH_LOCK:-}"
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  sizes=(1000 10000)
fi

build="$root/build/bench"
log="$build/build.log"
mkdir -p "$build"
with_lock() {
  if [ -n "$lock" ]; then flock "$lock" "$@"; else "$@"; fi
}
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAVA_BUILD_TESTS=OFF &&
       with_lock cmake --build "$build" --target kestrava-cli make_corpus syscall_floor; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench/rename_run.sh: the build failed (log: $log)" >&2
  exit 1
fi
cli="$build/cli/kestrava-cli"
floor="$build/bench/syscall_floor"

if [ -n "${BENCH_TMP:-}" ]; then
  work="$BENCH_TMP"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/kestrava-rename-bench.XXXXXX")"
fi
trap 'rm -rf "$work/corpus" "$work"/run-* "$work"/state-*' EXIT  # the times stay, in $work/times

modes=(floor-safe floor-safe-j a a-nj)
if [ -n "${BASE_CLI:-}" ]; then
  modes+=(a-base)
fi

# Runs one mode in folder $1 with state folder $2; its output is not part of the measurement.
run_mode() {
  local mode="$1" dir="$2" state="$3"
  case "$mode" in
    floor-safe) "$floor" --safe "$dir" ;;
    floor-safe-j) "$floor" --safe --journal="$state" "$dir" ;;
    a) XDG_STATE_HOME="$state" "$cli" --dir --no-backup "$dir" ;;
    a-nj) env -u HOME -u XDG_STATE_HOME "$cli" --dir --no-backup "$dir" ;;
    a-base) XDG_STATE_HOME="$state" "$BASE_CLI" --dir --no-backup "$dir" ;;
  esac
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
                                      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

times="$work/times"
: >"$times"
for n in "${sizes[@]}"; do
  rm -rf "$work/corpus"
  "$build/bench/make_corpus" "$work/corpus" "$n" >/dev/null
  for ((round = 0; round < rounds; ++round)); do
    for mode in "${modes[@]}"; do
      rm -rf "$work/run-$mode" "$work/state-$mode"
      cp -a "$work/corpus" "$work/run-$mode"
    done
    sync
    if [ -n "$lock" ]; then exec 9>"$lock" && flock 9; fi
    sync  # what others wrote while the lock was waited for
    for ((k = 0; k < ${#modes[@]}; ++k)); do
      mode="${modes[$(( (k + round) % ${#modes[@]} ))]}"
      start=$(date +%s%N)
      if run_mode "$mode" "$work/run-$mode" "$work/state-$mode" >/dev/null 2>"$work/stderr"; then
        end=$(date +%s%N)
        echo "$n $round $mode $(( (end - start) / 1000 ))" >>"$times"
      else
        echo "bench/rename_run.sh: $mode failed on $n files: $(head -c 300 "$work/stderr")" >&2
      fi
    done
    if [ -n "$lock" ]; then flock -u 9; fi
    echo "N=$n round $((round + 1))/$rounds done ($(cut -d' ' -f1-3 /proc/loadavg))" >&2
  done
done

times_of() {  # N mode -> one time per round
  awk -v n="$1" -v m="$2" '$1 == n && $3 == m { print $4 }' "$times"
}
ratios_of() {  # N mode base -> one ratio per round in which both ran
  awk -v n="$1" -v m="$2" -v b="$3" '$1 == n { t[$2 " " $3] = $4; r[$2] = 1 }
    END { for (k in r) if ((k " " m) in t && (k " " b) in t) print t[k " " m] / t[k " " b] }' "$times"
}

echo
echo "Warm page cache, $(nproc) cores, $rounds rounds, $(df -T "$work" | awk 'NR == 2 { print $2 }')."
echo
echo "| N | mode | median s | µs per file | / safe floor with the journal | / safe floor | / (a) without its journal | / (a) |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|"
for n in "${sizes[@]}"; do
  for mode in "${modes[@]}"; do
    us=$(times_of "$n" "$mode" | median)
    row="| $n | $mode | $(awk -v us="$us" -v n="$n" 'BEGIN { printf "%.3f | %.1f", us / 1e6, us / n }')"
    for base in floor-safe-j floor-safe a-nj a; do
      if [ "$base" = "$mode" ]; then
        row+=" | "
      else
        row+=" | $(ratios_of "$n" "$mode" "$base" | median | awk '{ printf "%.2f", $1 }')"
      fi
    done
    echo "$row |"
  done
done
