#!/usr/bin/env bash
# Times a directory run (a) (--dir --types=media --no-backup, with the journal) over a folder of N phone
# Live Photo files (make_corpus --live: IMG_N.HEIC and IMG_N.MOV in turn) with --pairs and without it,
# side by side in the same rounds (the modes alternate, every run on a fresh copy); prints a Markdown
# table of medians and the median over the rounds of the ratio with/without.
#
#   bench/pairs_run.sh [N]          default 10000
#
# Environment: ROUNDS=5; BUILD=build/release (its kestrava-cli and make_corpus); KESTRAVA_BENCH_LOCK=FILE
# held for each timed run; BENCH_TMP=DIR for the corpus (default a new folder in $TMPDIR or /tmp, removed
# afterwards).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
n="${1:-10000}"
rounds="${ROUNDS:-5}"
bench_work pairs
trap 'rm -rf "$work/live" "$work/run" "$work/state" "$work/times"' EXIT

"$build/bench/make_corpus" "$work/live" "$n" --live

modes=(plain pairs)
: >"$work/times"
for ((round = 0; round < rounds; ++round)); do
  for ((k = 0; k < ${#modes[@]}; ++k)); do
    mode="${modes[$(((k + round) % ${#modes[@]}))]}"
    flags="--dir --types=media --no-backup"
    if [ "$mode" = pairs ]; then flags="$flags --pairs"; fi
    rm -rf "$work/run" "$work/state"
    cp -a "$work/live" "$work/run"
    sync
    # The clock runs inside the lock: waiting for it is not the run's time.
    with_lock bash -c "start=\$(date +%s%N)
      XDG_STATE_HOME='$work/state' '$cli' $flags '$work/run' >/dev/null
      end=\$(date +%s%N); echo \"$round $mode \$(( (end - start) / 1000 ))\"" >>"$work/times"
    # Every clip took its picture's name with --pairs, and only then.
    named="$(find "$work/run" -name '*.MOV' | sed 's/\.MOV$//' | sort)"
    pictures="$(find "$work/run" -name '*.HEIC' | sed 's/\.HEIC$//' | sort)"
    if [ "$mode" = pairs ] && [ "$named" != "$pictures" ]; then
      echo "pairs_run.sh: a clip of a Live Photo did not get its picture's name" >&2
      exit 1
    fi
  done
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
time_of() { awk -v m="$1" -v r="$2" '$2 == m && $1 == r { print $3 }' "$work/times"; }
echo "| N | run | median ms | per file µs |"
echo "|---:|---|---:|---:|"
for mode in plain pairs; do
  us="$(awk -v m="$mode" '$2 == m { print $3 }' "$work/times" | median)"
  awk -v n="$n" -v m="$mode" -v us="$us" 'BEGIN {
    printf "| %d | (a) --dir --types=media --no-backup%s | %.0f | %.1f |\n", n, (m == "pairs" ? " --pairs" : ""), us / 1000, us / n }'
done
ratio="$(for ((round = 0; round < rounds; ++round)); do
  awk -v a="$(time_of pairs "$round")" -v b="$(time_of plain "$round")" 'BEGIN { printf "%.4f\n", a / b }'
done | median)"
echo
echo "median over $rounds rounds of (with --pairs) / (without): $ratio"
