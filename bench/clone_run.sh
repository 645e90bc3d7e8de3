#!/usr/bin/env bash
# Run (b) (backup and rewrite) where the disk shares blocks: on loop-mounted btrfs and XFS images, beside
# an ext4 image, the rewrite cloned (BUILD) and copied (COPY_BUILD: a build whose every rewrite is copied,
# such as the commit before clones), side by side in each round. Two workloads: a folder of N camera
# JPEGs (kestrava-cli --dir) and one long clip (kestrava-cli --rename=0 FILE). Prints a Markdown table:
# median seconds, the room the run added on the disk (df, after a sync), peak RSS, and whether every
# rewrite holds its backup's bytes. Needs root (mount -o loop), mkfs.btrfs, mkfs.xfs and mkfs.ext4.
#
#   bench/clone_run.sh [N] [CLIP_MIB]        default 1000 files, a clip of 100 MiB
#
# Environment: BUILD=build/release and COPY_BUILD (required) hold kestrava-cli (and BUILD bench/make_corpus);
# ROUNDS=5; KESTRAVA_BENCH_LOCK=FILE held for each timed run; BENCH_TMP=DIR for the images (default a new
# folder in $TMPDIR or /tmp, removed afterwards).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
n="${1:-1000}"
clip_mib="${2:-100}"
rounds="${ROUNDS:-5}"
copy_cli="${COPY_BUILD:?COPY_BUILD: a build whose kestrava-cli copies every rewrite}/cli/kestrava-cli"
bench_work clone
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/state" XDG_STATE_HOME="$work/state"

disks=(ext4 btrfs xfs)
for disk in "${disks[@]}"; do
  truncate -s 1G "$work/$disk.img"
  case "$disk" in
    ext4) mkfs.ext4 -q -F "$work/$disk.img" ;;
    btrfs) mkfs.btrfs -q -f "$work/$disk.img" >/dev/null ;;
    xfs) mkfs.xfs -q -f -m reflink=1 "$work/$disk.img" ;;
  esac
  mkdir -p "$work/$disk"
  mount -o loop "$work/$disk.img" "$work/$disk"
  mounts+=("$work/$disk")
done

"$build/bench/make_corpus" "$work/corpus" "$n" >/dev/null
{
  printf '\xff\xd8\xff\xe1\x00\x20Exif\x00\x002005:08:27 16:42:08\x00\x00\x00\x00\x00\xff\xdb'
  head -c $((clip_mib * 1048576 - 40)) /dev/urandom
} >"$work/clip.JPG"

used_kib() { df -k --output=used "$1" | tail -1 | tr -d ' '; }

# Times one run of `cli` on `disk` over `what` (folder or clip) on a fresh copy; appends a line to times.
measure() {
  local disk="$1" build_name="$2" cli_path="$3" what="$4" dir="$work/$disk/run" before after start end
  rm -rf "$dir" "$work/state"
  mkdir -p "$dir"
  if [ "$what" = folder ]; then cp -a "$work/corpus/." "$dir/"; else cp "$work/clip.JPG" "$dir/IMG_0001.JPG"; fi
  sync
  before=$(used_kib "$work/$disk")
  local args=(--dir "$dir")
  [ "$what" = clip ] && args=(--rename=0 "$dir/IMG_0001.JPG")
  if [ -n "$lock" ]; then exec 9>"$lock" && flock 9; fi
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$cli_path" "${args[@]}" >/dev/null
  end=$(date +%s%N)
  if [ -n "$lock" ]; then flock -u 9; fi
  sync
  after=$(used_kib "$work/$disk")
  echo "$disk $build_name $what $(( (end - start) / 1000 )) $(( (after - before) / 1024 )) $(( $(cat "$work/rss") / 1024 ))" \
    >>"$work/times"
}

# Whether every rewrite holds the bytes of a backup: the checksums of the .bak files and of the others,
# sorted, are the same list.
same_bytes() {
  local dir="$1"
  diff <(cd "$dir" && md5sum -- *.bak | cut -d' ' -f1 | sort) \
       <(cd "$dir" && find . -maxdepth 1 -type f ! -name '*.bak' -exec md5sum {} + | cut -d' ' -f1 | sort) \
       >/dev/null && echo same || echo DIFFERENT
}

: >"$work/times"
: >"$work/checks"
for ((round = 0; round < rounds; ++round)); do
  for disk in "${disks[@]}"; do
    for what in folder clip; do
      for pick in clone copy; do
        if [ $(( round % 2 )) -eq 1 ]; then pick=$([ "$pick" = clone ] && echo copy || echo clone); fi
        cli_path="$cli"
        [ "$pick" = copy ] && cli_path="$copy_cli"
        measure "$disk" "$pick" "$cli_path" "$what"
        echo "$disk $pick $what $(same_bytes "$work/$disk/run")" >>"$work/checks"
      done
    done
  done
  echo "round $((round + 1))/$rounds done" >&2
done

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
                                      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_of() {  # disk build what column
  awk -v d="$1" -v b="$2" -v w="$3" -v c="$4" '$1 == d && $2 == b && $3 == w { print $c }' "$work/times"
}

echo
echo "$(nproc) cores, $rounds rounds, $n files ($(du -sm "$work/corpus" | cut -f1) MiB), a clip of $clip_mib MiB; 1 GiB images loop-mounted."
echo
echo "| disk | workload | rewrite | median s | room added MiB | peak RSS MiB | bytes |"
echo "|---|---|---|---:|---:|---:|---|"
for disk in "${disks[@]}"; do
  for what in folder clip; do
    for pick in copy clone; do
      s=$(column_of "$disk" "$pick" "$what" 4 | median)
      room=$(column_of "$disk" "$pick" "$what" 5 | median)
      rss=$(column_of "$disk" "$pick" "$what" 6 | sort -g | tail -1)
      bytes=$(awk -v d="$disk" -v b="$pick" -v w="$what" '$1 == d && $2 == b && $3 == w { print $4 }' \
        "$work/checks" | sort -u | tr '\n' ' ')
      label="$n files"
      [ "$what" = clip ] && label="one clip of $clip_mib MiB"
      printf '| %s | %s | %s | %.3f | %s | %s | %s|\n' "$disk" "$label" "$pick" "$(echo "$s / 1000000" | bc -l)" \
        "$room" "$rss" "$bytes"
    done
  done
done
