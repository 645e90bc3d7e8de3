#!/usr/bin/env bash
# Times directory runs of kestrava-cli against the system-call floor programs and, when installed, jhead
# and exiv2, on folders of N camera-like JPEG files; prints a Markdown table.
#
#   bench/run.sh [N...]          default: 1000 10000 50000
#
# Every timed run gets a fresh copy of the corpus (the copy and a sync after it are not timed; the page
# cache stays warm). The modes alternate within each round, and each round starts one mode later than the
# one before, so that drift in the machine's load spreads over all of them. The table shows each mode's
# median time and the median over the rounds of its ratio to the floor timed in the same round.
#
# Environment:
#   ROUNDS=5                 rounds per N (at least 5 for a table worth quoting)
#   BURST=1                  files per second of shooting time; above 1 the renaming adds letters
#   KESTRAVA_BENCH_LOCK=FILE hold this lock (flock) for each round, so that no build on a shared machine
#                            runs during the timed runs; the copies happen outside it
#   BENCH_TMP=DIR            where corpora and working copies go (default: a new folder in $TMPDIR or /tmp)
#   MODES="a a-nj ..."       only these modes (by their names below), with the floors their ratios need
#   BASE_CLI=FILE            also time run (a) by this kestrava-cli (mode a-base), an older build say
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${ROUNDS:-5}"
burst="${BURST:-1}"
lock="${KESTRAVA_BENCH_LOCK:-}"
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  sizes=(1000 10000 50000)
fi

. "$root/scripts/packages.sh"
kestrava_ensure_packages "${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_BENCH_PACKAGES[@]}"

build="$root/build/bench"
log="$build/build.log"
mkdir -p "$build"
with_lock() {
  if [ -n "$lock" ]; then flock "$lock" "$@"; else "$@"; fi
}
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAVA_BUILD_TESTS=OFF &&
       with_lock cmake --build "$build" --target kestrava-cli make_corpus syscall_floor; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench/run.sh: the build failed (log: $log)" >&2
  exit 1
fi
cli="$build/cli/kestrava-cli"
floor="$build/bench/syscall_floor"

if [ -n "${BENCH_TMP:-}" ]; then
  work="$BENCH_TMP"
  mkdir -p "$work"
  trap 'rm -rf "$work/corpus" "$work/run" "$work/state" "$work/times" "$work/stderr"' EXIT
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/kestrava-bench.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

# name | what the table calls it | the floor its ratio is taken to ("-" none) | a second one ("-" none)
# [| a third one]
# The safe floors add the syncs the program makes so that a power cut loses nothing (syscall_floor.cc):
# on a journaling disk, an fsync of each rewrite before it takes a name and a syncfs at the end. A
# directory run makes its rewrites durable in groups there (one syncfs per group), so (b) and (c) are
# taken to the grouped safe floor, and to the plain rewriting floor.
modes=(
  "floor|syscall floor: openat, read 4096, futimens, close, renameat2|-|-"
  "floor-safe|safe floor: the floor and its syncs|-|-"
  "floor-safe-j|safe floor with the journal: the safe floor, an fstat and 2 journal lines per file|-|-"
  "floor-rw|rewriting floor: read all, write a temporary, futimens, close, 2 renames|-|-"
  "floor-rw-safe|safe rewriting floor: the rewriting floor and its syncs|-|-"
  "floor-rw-grouped|grouped safe floor: the rewriting floor, one syncfs per group|floor-rw|-"
  "floor-rw-fsyncs|grouped safe floor: the rewriting floor, a batch of fsyncs per group|floor-rw|-"
  "a|(a) kestrava-cli --dir --no-backup|floor-safe-j|floor-safe|a-nj"
  "a-nj|(a) without its journal|floor-safe|floor"
  "b|(b) kestrava-cli --dir (backup, rewrite)|floor-rw-grouped|floor-rw"
  "b-nj|(b) without its journal|floor-rw-grouped|floor-rw"
  "c|(c) kestrava-cli --dir --strip-exif|floor-rw-grouped|floor-rw"
  "d|(d) kestrava-cli --dir --dry-run|a|-"
  "ua|(a) undone: kestrava-cli --undo after (a)|a|-"
  "ub|(b) undone: kestrava-cli --undo after (b)|b|-"
)
if [ -n "${BASE_CLI:-}" ]; then
  modes+=("a-base|(a) by BASE_CLI|floor-safe-j|a")
fi
if command -v jhead >/dev/null; then
  modes+=("jhead-n|jhead -q -ft -n%y%m%d_%H%M%S|floor|-" "jhead-de|jhead -de -ft -n|floor-rw|-")
fi
if command -v exiv2 >/dev/null; then
  modes+=("exiv2|exiv2 -F -t -r %y%m%d_%H%M%S mv|floor|-")
fi

# Every run keeps its journal in the user's state folder: here one of the bench's own, emptied with each
# fresh copy. Without HOME and XDG_STATE_HOME the program has no state folder and keeps no journal.
export XDG_STATE_HOME="$work/state"
without_journal() {
  env -u HOME -u XDG_STATE_HOME "$@"
}

# What a mode needs done before it is timed: an undo needs the run it undoes.
prepare_mode() {
  local mode="$1" dir="$2"
  case "$mode" in
    ua) run_mode a "$dir" ;;
    ub) run_mode b "$dir" ;;
  esac
}

if [ -n "${MODES:-}" ]; then
  chosen=()
  for entry in "${modes[@]}"; do
    IFS='|' read -r mode _ base second <<<"$entry"
    for wanted in $MODES; do
      if [ "$wanted" = "$mode" ]; then chosen+=("$entry"); continue 2; fi
    done
    for wanted in $MODES; do
      for other in "${modes[@]}"; do
        IFS='|' read -r name _ b s t <<<"$other"
        if [ "$name" = "$wanted" ] && { [ "$b" = "$mode" ] || [ "$s" = "$mode" ] || [ "${t:-}" = "$mode" ]; }; then
          chosen+=("$entry"); continue 3
        fi
      done
    done
  done
  modes=("${chosen[@]}")
fi

# Runs one mode in folder $1; its output is not part of the measurement.
run_mode() {
  local mode="$1" dir="$2"
  case "$mode" in
    floor) "$floor" "$dir" ;;
    floor-rw) "$floor" --rewrite "$dir" ;;
    floor-safe) "$floor" --safe "$dir" ;;
    floor-safe-j) "$floor" --safe --journal="$XDG_STATE_HOME" "$dir" ;;
    floor-rw-safe) "$floor" --rewrite --safe "$dir" ;;
    floor-rw-grouped) "$floor" --rewrite --safe --grouped "$dir" ;;
    floor-rw-fsyncs) "$floor" --rewrite --safe --grouped=fsync "$dir" ;;
    a) "$cli" --dir --no-backup "$dir" ;;
    a-nj) without_journal "$cli" --dir --no-backup "$dir" ;;
    a-base) "$BASE_CLI" --dir --no-backup "$dir" ;;
    b) "$cli" --dir "$dir" ;;
    b-nj) without_journal "$cli" --dir "$dir" ;;
    ua | ub) "$cli" --undo "$dir" ;;
    c) "$cli" --dir --strip-exif "$dir" ;;
    d) "$cli" --dir --dry-run "$dir" ;;
    jhead-n) (cd "$dir" && jhead -q -ft -n%y%m%d_%H%M%S ./*.JPG) ;;
    jhead-de) (cd "$dir" && jhead -de -ft -n ./*.JPG) ;;
    exiv2) (cd "$dir" && exiv2 -F -t -r %y%m%d_%H%M%S mv ./*.JPG) ;;
  esac
}

fresh_copy() {
  rm -rf "$work/run" "$work/state"
  cp -a "$work/corpus" "$work/run"
  sync
}

# Prints the seconds one mode takes on a fresh copy; "fail" when it exits non-zero.
time_mode() {
  local mode="$1" start end
  start=$(date +%s%N)
  if ! run_mode "$mode" "$work/run" >/dev/null 2>"$work/stderr"; then
    echo fail
    return
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))"  # microseconds
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
                                      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

names=()
for entry in "${modes[@]}"; do names+=("${entry%%|*}"); done

: >"$work/times"
for n in "${sizes[@]}"; do
  rm -rf "$work/corpus"
  "$build/bench/make_corpus" "$work/corpus" "$n" --burst="$burst"
  for ((round = 0; round < rounds; ++round)); do
    for ((k = 0; k < ${#names[@]}; ++k)); do
      mode="${names[$(( (k + round) % ${#names[@]} ))]}"
      fresh_copy
      if ! prepare_mode "$mode" "$work/run" >/dev/null 2>"$work/stderr"; then
        echo "bench/run.sh: preparing $mode failed on $n files: $(head -c 300 "$work/stderr")" >&2
      fi
      sync
      if [ -n "$lock" ]; then exec 9>"$lock" && flock 9; fi
      t=$(time_mode "$mode")
      if [ -n "$lock" ]; then flock -u 9; fi
      if [ "$t" = fail ]; then
        echo "bench/run.sh: $mode failed on $n files: $(head -c 300 "$work/stderr")" >&2
      fi
      echo "$n $round $mode $t" >>"$work/times"
    done
    echo "N=$n round $((round + 1))/$rounds done" >&2
  done
done

times_of() {  # N mode -> one time per round
  awk -v n="$1" -v m="$2" '$1 == n && $3 == m && $4 != "fail" { print $4 }' "$work/times"
}
ratios_of() {  # N mode base -> one ratio per round in which both ran
  awk -v n="$1" -v m="$2" -v b="$3" '$1 == n && $4 != "fail" { t[$2 " " $3] = $4; r[$2] = 1 }
    END { for (k in r) if ((k " " m) in t && (k " " b) in t) print t[k " " m] / t[k " " b] }' "$work/times"
}

echo
echo "Warm page cache, $(nproc) cores, $rounds rounds, burst $burst, $(df -T "$work" | awk 'NR == 2 { print $2 }')."
echo
echo "| N | mode | median s | µs per file | ratio |"
echo "|---:|---|---:|---:|---|"
for n in "${sizes[@]}"; do
  for entry in "${modes[@]}"; do
    IFS='|' read -r mode caption base second third <<<"$entry"
    us=$(times_of "$n" "$mode" | median)
    if [ "$us" = nan ]; then
      echo "| $n | $caption | failed | | |"
      continue
    fi
    ratio=""
    for against in "$base" "$second" ${third:+"$third"}; do
      [ "$against" = "-" ] && continue
      case "$against" in
        floor) basename="floor" ;;
        floor-safe) basename="safe floor" ;;
        floor-safe-j) basename="safe floor with the journal" ;;
        floor-rw) basename="rewriting floor" ;;
        floor-rw-safe) basename="safe rewriting floor" ;;
        *) basename="($against)" ;;
      esac
      [ -n "$ratio" ] && ratio+=", "
      ratio+="$(ratios_of "$n" "$mode" "$against" | median | awk '{ printf "%.2f", $1 }') x $basename"
    done
    awk -v n="$n" -v c="$caption" -v us="$us" -v r="$ratio" \
      'BEGIN { printf "| %d | %s | %.3f | %.1f | %s |\n", n, c, us / 1e6, us / n, r }'
  done
done
