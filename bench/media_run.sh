#!/usr/bin/env bash
# Times directory runs (a) (--dir --no-backup, with the journal) over a mixed folder of N files (JPEG,
# phone HEIC whose Exif and meta follow the picture data, MP4 whose moov follows mdat) against the media
# floor (syscall_floor --media: read 4096 bytes and, for an ISO file, its box headers to the metadata box
# and that box alone, then futimens and renameat2), and the JPEG-only run (a) against an older
# kestrava-cli (BASE_CLI) in the same rounds; prints a Markdown table of medians.
#
#   bench/media_run.sh [N]          default 10000
#
# Environment: ROUNDS=5; BUILD=build/release (its kestrava-cli, make_corpus, syscall_floor); BASE_CLI=the
# older kestrava-cli (without it the JPEG comparison is left out); KESTRAVA_BENCH_LOCK=FILE held for each
# timed run; BENCH_TMP=DIR for the corpora (default a new folder in $TMPDIR or /tmp, removed afterwards).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
n="${1:-10000}"
rounds="${ROUNDS:-5}"
base="${BASE_CLI:-}"
floor="$build/bench/syscall_floor"
bench_work media
trap 'rm -rf "$work/mixed" "$work/jpeg" "$work/run" "$work/state" "$work/times"' EXIT

"$build/bench/make_corpus" "$work/mixed" "$n" --mixed
"$build/bench/make_corpus" "$work/jpeg" "$n"

# name | corpus | what
modes=(
  "media-a|mixed|(a) kestrava-cli --dir --types=media --no-backup"
  "media-floor|mixed|floor: read 4096, box headers, the metadata box, futimens, renameat2"
  "media-floor-safe|mixed|the same floor with a syncfs at the end"
  "jpeg-a|jpeg|(a) kestrava-cli --dir --no-backup, this tree"
)
if [ -n "$base" ]; then
  modes+=("jpeg-a-base|jpeg|(a) kestrava-cli --dir --no-backup, BASE_CLI")
fi

run_mode() {
  local mode="$1" dir="$2"
  case "$mode" in
    media-a) XDG_STATE_HOME="$work/state" "$cli" --dir --types=media --no-backup "$dir" ;;
    media-floor) "$floor" --media "$dir" ;;
    media-floor-safe) "$floor" --media --safe "$dir" ;;
    jpeg-a) XDG_STATE_HOME="$work/state" "$cli" --dir --no-backup "$dir" ;;
    jpeg-a-base) XDG_STATE_HOME="$work/state" "$base" --dir --no-backup "$dir" ;;
  esac
}

: >"$work/times"
for ((round = 0; round < rounds; ++round)); do
  for ((k = 0; k < ${#modes[@]}; ++k)); do
    IFS='|' read -r mode corpus _ <<<"${modes[$(( (k + round) % ${#modes[@]} ))]}"
    rm -rf "$work/run" "$work/state"
    cp -a "$work/$corpus" "$work/run"
    sync
    # The clock runs inside the lock: waiting for it is not the run's time.
    with_lock bash -c "$(declare -f run_mode); work='$work' cli='$cli' floor='$floor' base='$base'
      start=\$(date +%s%N); run_mode $mode '$work/run' >/dev/null; end=\$(date +%s%N)
      echo \"$round $mode \$(( (end - start) / 1000 ))\"" >>"$work/times"
  done
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
time_of() { awk -v m="$1" -v r="$2" '$2 == m && $1 == r { print $3 }' "$work/times"; }
ratio_of() {  # mode base -> median over the rounds of mode/base
  for ((round = 0; round < rounds; ++round)); do
    awk -v a="$(time_of "$1" "$round")" -v b="$(time_of "$2" "$round")" 'BEGIN { printf "%.4f\n", a / b }'
  done | median
}
echo "| mode | median ms ($n files, $rounds rounds) | ratio |"
echo "|---|---|---|"
for entry in "${modes[@]}"; do
  IFS='|' read -r mode _ caption <<<"$entry"
  ms=$(awk -v m="$mode" '$2 == m { print $3 / 1000 }' "$work/times" | median)
  case "$mode" in
    media-a) ratio="$(ratio_of media-a media-floor) x floor, $(ratio_of media-a media-floor-safe) x safe floor" ;;
    jpeg-a) ratio=$([ -n "$base" ] && echo "$(ratio_of jpeg-a jpeg-a-base) x BASE_CLI" || echo "-") ;;
    *) ratio="-" ;;
  esac
  echo "| $caption | $ms | $ratio |"
done
