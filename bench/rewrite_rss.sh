#!/usr/bin/env bash
# Peak memory and disk room of one run (b) (backup and rewrite) over one long file: for each size, a dense
# file (every byte written) and a sparse one (a hole in the middle and one at its end), with and without
# --strip-exif. Prints a Markdown table: the peak RSS that /usr/bin/time -v reports, the seconds, the
# room the file takes before (du) and the rewrite after, and whether the rewrite holds the original's
# bytes (cmp against the .bak, without the Exif segment where it was left out).
#
#   bench/rewrite_rss.sh [SIZE_MIB...]     default 1024 4096
#
# Environment: BUILD=build/release (its kestrava-cli); KESTRAVA_BENCH_LOCK=FILE held for each timed run;
# BENCH_TMP=DIR for the files (default a new folder in $TMPDIR or /tmp, removed afterwards); it needs
# twice the largest size free for a dense file.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 4096)
bench_work rss
trap 'rm -rf "$work/clip" "$work/state" "$work/time.txt"' EXIT
export HOME="$work/state" XDG_STATE_HOME="$work/state"

# A JPEG start whose Exif APP1 segment (L = 32) holds the date: FF D8, FF E1, 00 20, "Exif" 00 00, the
# date text and five bytes of padding, then a quantisation table marker.
write_head() {
  printf '\xff\xd8\xff\xe1\x00\x20Exif\x00\x002005:08:27 16:42:08\x00\x00\x00\x00\x00\xff\xdb' >"$1"
}

make_file() {  # path size_mib dense|sparse
  write_head "$1"
  if [ "$3" = dense ]; then
    head -c $(($2 * 1048576 - 40)) /dev/urandom >>"$1"
  else
    head -c 1048576 /dev/urandom >>"$1"
    dd if=/dev/urandom of="$1" bs=1M count=1 seek=$(($2 / 2)) conv=notrunc status=none
    truncate -s "${2}M" "$1"
  fi
}

echo "| size | kind | --strip-exif | peak RSS MiB | s | du before MiB | du after MiB | bytes |"
echo "|---:|---|---|---:|---:|---:|---:|---|"
for size in "${sizes[@]}"; do
  for kind in sparse dense; do
    for strip in no yes; do
      rm -rf "$work/clip"
      mkdir -p "$work/clip"
      make_file "$work/clip/IMG_0001.JPG" "$size" "$kind"
      sync -f "$work/clip/IMG_0001.JPG"
      before=$(du -m "$work/clip/IMG_0001.JPG" | cut -f1)
      flags=(--rename=0)
      [ "$strip" = yes ] && flags+=(--strip-exif)
      with_lock /usr/bin/time -v -o "$work/time.txt" "$cli" "${flags[@]}" "$work/clip/IMG_0001.JPG" \
        >/dev/null
      rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
      seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
      after=$(du -m "$work/clip/IMG_0001.JPG" | cut -f1)
      if [ "$strip" = yes ]; then
        # Without the segment: FF D8, then everything from offset 36 of the original.
        same=$(cmp -s <(tail -c +37 "$work/clip/IMG_0001.bak") <(tail -c +3 "$work/clip/IMG_0001.JPG") &&
          echo same || echo DIFFERENT)
      else
        same=$(cmp -s "$work/clip/IMG_0001.bak" "$work/clip/IMG_0001.JPG" && echo same || echo DIFFERENT)
      fi
      echo "| $size MiB | $kind | $strip | $((rss_kib / 1024)) | $seconds | $before | $after | $same |"
    done
  done
done
