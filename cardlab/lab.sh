#!/usr/bin/env bash
# The card lab: kestrava-cli on the real kernel drivers of FAT32, exFAT and ext4, in a small Linux under
# QEMU whose power is cut at a chosen or random moment, and the card checked afterwards against the
# promise. Nothing is installed into the host but Debian packages; the kernel is unpacked, never
# installed. Everything the lab makes is under $KLAB_DIR (default build/cardlab).
#
#   cardlab/lab.sh setup                     packages, kernel, the program, the small Linux
#   cardlab/lab.sh trial FS MOUNT MODE CUT   one cut; prints one result line (see trial)
#   cardlab/lab.sh summarise RESULTS         a campaign's tables from its results file
#   cardlab/lab.sh undo FS MOUNT MODE        a run and its undo, no cut: the card as the camera left it
#   cardlab/lab.sh undo-cut FS MOUNT MODE CUT  a run, the card put back elsewhere, its undo cut
#   cardlab/lab.sh campaign short|long       a table of cuts: short for CI (a few minutes), long by hand
#   cardlab/lab.sh bench [COUNT]             speed on a throttled card, side by side with the floors
#
# FS: vfat (FAT32), exfat or ext4. MOUNT: desktop (as udisks2 mounts a card: FAT with `flush`) or default.
# MODE: rename (--dir --no-backup), backup (--dir) or strip (--dir --strip-exif). CUT: seconds after the run
# starts, or random:MAX for a moment drawn from 0..MAX.
# KLAB_PROGRAM names another kestrava-cli to test (an older build, for comparison); KLAB_PICTURES the
# pictures per card (60); KLAB_JOBS the trials run at once (2); KLAB_KEEP=1 keeps every trial's folder
# (card image, logs) under $KLAB_DIR, as a trial that breaks the promise always does. Every command that
# boots the small Linux first builds the program from the tree (or takes KLAB_PROGRAM) and puts it in.
#
# The shell does the machine's work: boots, cuts, listings and fsck. Every verdict on what it collected
# (lost, empty, partial, leftovers, fsck's findings, the campaign's pass, the bench's medians) is
# card-verdict's (cardlab/card_verdict.cc, tested by cardlab/verdict_test.cc).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lab="${KLAB_DIR:-$root/build/cardlab}"
pictures="${KLAB_PICTURES:-60}"
program="${KLAB_PROGRAM:-$lab/build/cli/kestrava-cli}"
verdict="$lab/build/cardlab/card-verdict"
# A camera card behind a USB reader: what the kernel may do at once is bounded as a card bounds it.
card_throttle="throttling.iops-read=1500,throttling.iops-write=300,throttling.bps-write=20000000"

. "$root/scripts/packages.sh"

die() {
  echo "cardlab: $*" >&2
  exit 1
}

# --- the small Linux -------------------------------------------------------------------------------------

fetch_kernel() {
  [ -e "$lab/kernel/vmlinuz" ] && return 0
  local package
  package="$(apt-cache depends linux-image-cloud-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
  [ -n "$package" ] || die "no kernel package behind linux-image-cloud-amd64"
  rm -rf "$lab/kernel" && mkdir -p "$lab/kernel"
  (cd "$lab/kernel" && apt-get download "$package" >/dev/null 2>&1) || die "apt-get download $package failed"
  dpkg -x "$lab/kernel/"*.deb "$lab/kernel/root"
  cp "$lab/kernel/root/boot/vmlinuz-"* "$lab/kernel/vmlinuz"
}

build_program() {
  cmake -S "$root" -B "$lab/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAVA_BUILD_TESTS=OFF \
    -DKESTRAVA_BUILD_WINDOW=OFF >/dev/null
  local targets=(syscall_floor make_corpus card-verdict)
  [ -z "${KLAB_PROGRAM:-}" ] && targets+=(kestrava-cli)
  cmake --build "$lab/build" --target "${targets[@]}" >/dev/null
}

# Copies a program and every library that ldd names to the same paths under $1.
copy_with_libraries() {
  local tree="$1" binary="$2" target="$3"
  mkdir -p "$tree/$(dirname "$target")"
  cp "$binary" "$tree/$target"
  local library
  for library in $(ldd "$binary" | grep -o '/[^ ]*'); do
    mkdir -p "$tree/$(dirname "$library")"
    cp -L "$library" "$tree/$library"
  done
}

build_initramfs() {
  local tree="$lab/initramfs"
  rm -rf "$tree" && mkdir -p "$tree"/{bin,modules,opt/new,opt/bench,lib64}
  kestrava_require_files busybox-static /bin/busybox
  cp /bin/busybox "$tree/bin/busybox"
  local applet
  for applet in $(/bin/busybox --list); do
    [ "$applet" = busybox ] || ln -sf busybox "$tree/bin/$applet"
  done
  local module
  for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk fat \
    vfat exfat nls_ascii nls_utf8 nls_cp437; do
    find "$lab/kernel/root/lib/modules" -name "$module.ko" -exec cp {} "$tree/modules/" \;
  done
  cp "$root/cardlab/guest-init.sh" "$tree/init"
  chmod +x "$tree/init"
  copy_with_libraries "$tree" "$program" /opt/new/kestrava-cli
  copy_with_libraries "$tree" "$lab/build/bench/syscall_floor" /opt/bench/syscall_floor
  copy_with_libraries "$tree" "$(command -v jhead)" /opt/bench/jhead
  # A machine booting meanwhile keeps reading the one it opened.
  (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$lab/initramfs.cpio.gz.new"
  mv "$lab/initramfs.cpio.gz.new" "$lab/initramfs.cpio.gz"
}

# The program as the tree builds it now, in the small Linux, before any machine boots: a lab set up
# earlier would otherwise go on testing the program of its setup. One command at a time does it.
ready_program() {
  [ -e "$lab/kernel/vmlinuz" ] || die "the lab is not set up: run cardlab/lab.sh setup"
  (
    flock 9
    build_program
    build_initramfs
  ) 9>"$lab/ready.lock"
}

setup() {
  kestrava_ensure_packages "${KESTRAVA_CARD_PACKAGES[@]}"
  mkdir -p "$lab"
  fetch_kernel
  build_program
  build_initramfs
  make_pictures
}

# --- booting and cutting ---------------------------------------------------------------------------------

# Boots the small Linux in the background with `card` as /dev/vda and the job script as /dev/vdb; its
# console goes to `log`. Sets qemu_pid. Extra drives (a tar of pictures) follow as further arguments.
start_vm() {
  local job="$1" card="$2" log="$3" throttle="$4"
  shift 4
  local job_disk="$log.job"
  cp "$job" "$job_disk"
  truncate -s %512 "$job_disk"
  local drive_options="format=raw,if=virtio,cache=directsync"
  [ -n "$throttle" ] && drive_options+=",$throttle"
  local args=(-accel tcg -m 512 -smp 1 -nic none -no-reboot -display none -monitor none
    -serial "file:$log" -kernel "$lab/kernel/vmlinuz" -initrd "$lab/initramfs.cpio.gz"
    -append "console=ttyS0 loglevel=3 panic=-1"
    -drive "file=$card,$drive_options"
    -drive "file=$job_disk,format=raw,if=virtio,readonly=on")
  local extra
  for extra in "$@"; do
    args+=(-drive "file=$extra,format=raw,if=virtio,readonly=on")
  done
  # QEMU pauses instead of exiting after an emulation error: the timeout ends it.
  timeout 900 qemu-system-x86_64 "${args[@]}" </dev/null >"$log.qemu" 2>&1 &
  qemu_pid=$!
}

# Waits until `log` has a line starting with `marker` (true) or the machine is gone (false).
wait_for_line() {
  local log="$1" marker="$2" pid="$3"
  while ! grep -qa "^$marker" "$log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
}

# True when the machine came up without its disks and touched nothing: worth booting again.
came_up_without_disks() {
  grep -qa '^KLAB-NO-DISK' "$1" 2>/dev/null
}

# Runs a job to its end; fails when the machine did not come back with the job's exit line.
run_vm() {
  local job="$1" card="$2" log="$3" throttle="$4"
  shift 4
  local attempt
  for attempt in 1 2 3; do
    start_vm "$job" "$card" "$log" "$throttle" "$@"
    wait "$qemu_pid" || true
    came_up_without_disks "$log" || break
  done
  grep -qa '^KLAB-JOB-EXIT' "$log" || die "the machine did not finish its job (see $log)"
}

mount_command() {
  local fs="$1" mount="$2"
  case "$fs:$mount" in
    # udisks2 mounts a FAT card so, and an exFAT card without flush (the driver has no such option).
    vfat:desktop) echo "mount -t vfat -o uid=1000,gid=1000,shortname=mixed,utf8=1,showexec,flush /dev/vda /mnt" ;;
    exfat:desktop) echo "mount -t exfat -o uid=1000,gid=1000,iocharset=utf8,errors=remount-ro /dev/vda /mnt" ;;
    ext4:desktop) echo "mount -t ext4 -o nosuid,nodev,errors=remount-ro /dev/vda /mnt" ;;
    *) echo "mount -t $fs /dev/vda /mnt" ;;
  esac
}

run_options() {
  case "$1" in
    rename) echo "--dir --no-backup" ;;
    backup) echo "--dir --backup" ;;
    strip) echo "--dir --strip-exif" ;;
    *) die "unknown mode $1" ;;
  esac
}

# --- the cards -------------------------------------------------------------------------------------------

make_pictures() {
  [ -e "$lab/pictures-$pictures.tar" ] && return 0
  local folder="$lab/pictures-$pictures"
  rm -rf "$folder"
  "$lab/build/bench/make_corpus" "$folder" "$pictures" >/dev/null
  tar -C "$folder" -cf "$lab/pictures-$pictures.tar" .
  (cd "$folder" && sha256sum -- *) | awk '{print $1}' | sort >"$lab/pictures-$pictures.sha256"
}

make_filesystem() {
  local fs="$1" image="$2"
  rm -f "$image"
  truncate -s 256M "$image"
  case "$fs" in
    vfat) mkfs.vfat -F 32 -n CARD "$image" >/dev/null ;;
    exfat) mkfs.exfat -L CARD "$image" >/dev/null ;;
    ext4) mkfs.ext4 -q -F "$image" ;;
    *) die "unknown file system $fs" ;;
  esac
}

# A card as the camera leaves it: the pictures in DCIM/, written and synced by the real driver.
pristine_card() {
  local fs="$1"
  local card="$lab/card-$fs-$pictures.img"
  if [ ! -e "$card" ]; then
    make_filesystem "$fs" "$card.new"
    local job="$lab/fill-$fs.sh"
    cat >"$job" <<EOF
$(mount_command "$fs" default) || exit 1
mkdir -p /mnt/DCIM && tar -xf /dev/vdc -C /mnt/DCIM && sync && umount /mnt
EOF
    run_vm "$job" "$card.new" "$lab/fill-$fs.log" "" "$lab/pictures-$pictures.tar"
    grep -qa '^KLAB-JOB-EXIT 0' "$lab/fill-$fs.log" || die "filling the $fs card failed"
    mv "$card.new" "$card"
  fi
  echo "$card"
}

# What each picture may look like after a run of this mode, on the host's own disk: the originals, the
# run's rewrites and a rerun's rewrites of those. Any other bytes under a visible name are a fault.
allowed_contents() {
  local mode="$1"
  local allowed="$lab/allowed-$mode-$pictures.sha256"
  if [ ! -e "$allowed" ]; then
    local folder
    folder="$(mktemp -d)"
    tar -xf "$lab/pictures-$pictures.tar" -C "$folder"
    # shellcheck disable=SC2046
    "$program" $(run_options "$mode") "$folder" >/dev/null
    "$program" $(run_options "$mode") "$folder" >/dev/null
    { cat "$lab/pictures-$pictures.sha256"; (cd "$folder" && sha256sum -- *) | awk '{print $1}'; } |
      sort -u >"$allowed"
    rm -rf "$folder"
  fi
  echo "$allowed"
}

# --- one trial -------------------------------------------------------------------------------------------

list_job_lines() {
  # F or G, then the hash, length, last-write time (seconds) and name of every file of DCIM/, hidden ones
  # too: the name last, whatever it holds.
  cat <<EOF
for f in /mnt/DCIM/* /mnt/DCIM/.[!.]*; do
  [ -f "\$f" ] || continue
  sum=\$(sha256sum "\$f" 2>/dev/null) || sum=unreadable
  set -- \$sum
  echo "$1 \$1 \$(stat -c %s "\$f") \$(stat -c %Y "\$f") \${f##*/}"
done
EOF
}

# fsck's whole output on the card image (read-only) into `out`; card-verdict tells its findings from what
# every cut leaves.
fsck_output() {
  local fs="$1" image="$2" out="$3"
  case "$fs" in
    vfat) fsck.vfat -n "$image" ;;
    exfat) fsck.exfat -n "$image" ;;
    ext4) e2fsck -fn "$image" ;;
  esac >"$out" 2>&1 || true
}

# A trial that breaks the promise (card-verdict's exit 1) keeps its card image and logs for a look
# afterwards, shows why where the campaign's output is all there is to see (CI), and fails; card-verdict's
# exit 2 (input the lab cannot have made) is the lab's failure, and the trial gives no result.
keep_or_remove() {
  local work="$1" status="$2" what="$3" log="$4"
  [ "$status" -le 1 ] || die "card-verdict gave no verdict (exit $status) on $work"
  if [ "$status" = 1 ] || [ "${KLAB_KEEP:-0}" = 1 ]; then
    echo "kept: $work ($what)" >&2
    if [ "$status" = 1 ]; then
      tr -d '\r' <"$work/$log" | grep -v '^[FG] ' | tail -n 20 | sed "s/^/  ${log%.log}: /" >&2
    fi
  else
    rm -rf "$work"
  fi
  return "$status"
}

# One cut: prints card-verdict's result line, "fs mount mode phase cut_s lost bad leftovers rerun_lost
# rerun_bad fsck_cut fsck_after run_s [unmountable|rerun-failed]", and fails when the promise broke.
#   phase: during (the run had not ended) or after; lost: originals under no visible name; bad: visible
#   files holding bytes that are no picture of this mode (empty, partial); leftovers: hidden temporary
#   files after the rerun; rerun_*: the same after the next run; fsck_*: problems fsck names beside the
#   dirty bit, after the cut and after the rerun; run_s: how long the run took, when it ended before the cut.
trial() {
  local fs="$1" mount="$2" mode="$3" cut="$4"
  local card allowed work
  card="$(pristine_card "$fs")"
  allowed="$(allowed_contents "$mode")"
  work="$(mktemp -d "$lab/trial.XXXXXX")"
  cp --sparse=always "$card" "$work/card.img"
  local options
  options="$(run_options "$mode")"
  cat >"$work/run.sh" <<EOF
$(mount_command "$fs" "$mount") || exit 9
read start rest </proc/uptime
echo KLAB-RUN-START
kestrava-cli $options /mnt/DCIM >/dev/null 2>&1
status=\$?
read end rest </proc/uptime
echo "KLAB-RUN-END \$status \$start \$end"
sleep 120
EOF
  local pid attempt
  for attempt in 1 2 3; do
    start_vm "$work/run.sh" "$work/card.img" "$work/run.log" "$card_throttle"
    pid=$qemu_pid
    wait_for_line "$work/run.log" KLAB-RUN-START "$pid" && break
    wait "$pid" 2>/dev/null || true
    came_up_without_disks "$work/run.log" || die "the run did not start (see $work/run.log)"
  done
  grep -qa '^KLAB-RUN-START' "$work/run.log" || die "the machine came up without its disks 3 times"
  local delay="$cut"
  if [[ "$cut" == random:* ]]; then
    local max="${cut#random:}"
    # Trials run side by side in forked shells, which share $RANDOM's state: the kernel draws.
    delay="$(awk -v max="$max" -v draw="$(od -An -N4 -tu4 /dev/urandom)" \
      'BEGIN {printf "%.2f", draw / 4294967296 * max}')"
  fi
  sleep "$delay"
  # The power goes: QEMU (the child of timeout) dies at once, and with it the machine's page cache.
  pkill -KILL -P "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # ext4 replays its journal at the next mount, which mends what a cut leaves; a read-only check cannot.
  local fsck_cut=()
  if [ "$fs" != ext4 ]; then
    fsck_output "$fs" "$work/card.img" "$work/fsck-cut.txt"
    fsck_cut=(--fsck-cut "$work/fsck-cut.txt")
  fi
  cat >"$work/check.sh" <<EOF
$(mount_command "$fs" "$mount") || { echo KLAB-UNMOUNTABLE; exit 9; }
echo KLAB-MOUNTED
$(list_job_lines F)
kestrava-cli $options /mnt/DCIM >/dev/null 2>&1
echo "RERUN \$?"
$(list_job_lines G)
umount /mnt
EOF
  run_vm "$work/check.sh" "$work/card.img" "$work/check.log" ""
  fsck_output "$fs" "$work/card.img" "$work/fsck-after.txt"
  local status=0
  "$verdict" trial --fs "$fs" --mount "$mount" --mode "$mode" --cut "$delay" \
    --originals "$lab/pictures-$pictures.sha256" --allowed "$allowed" \
    --run-log "$work/run.log" --check-log "$work/check.log" "${fsck_cut[@]}" \
    --fsck-after "$work/fsck-after.txt" --findings "$lab/fsck-findings.txt" || status=$?
  keep_or_remove "$work" "$status" "$fs $mount $mode, cut at $delay s" check.log
}

# A run and its undo on the real driver, without a cut: prints a result line as trial does, with "undo" for
# the phase and, for lost, the pictures not back as the camera left them (name, bytes, length and time).
# The journal is kept in the guest's memory, off the card, as on a desktop.
undo_trial() {
  local fs="$1" mount="$2" mode="$3"
  local card work options
  card="$(pristine_card "$fs")"
  work="$(mktemp -d "$lab/trial.XXXXXX")"
  cp --sparse=always "$card" "$work/card.img"
  options="$(run_options "$mode")"
  cat >"$work/undo.sh" <<EOF
$(mount_command "$fs" "$mount") || { echo KLAB-UNMOUNTABLE; exit 9; }
echo KLAB-MOUNTED
export XDG_STATE_HOME=/tmp/state
$(list_job_lines F)
kestrava-cli $options /mnt/DCIM >/dev/null 2>&1
echo "RUN \$?"
kestrava-cli --undo /mnt/DCIM >/dev/null 2>&1
echo "UNDO \$?"
$(list_job_lines G)
umount /mnt
EOF
  run_vm "$work/undo.sh" "$work/card.img" "$work/undo.log" "$card_throttle"
  fsck_output "$fs" "$work/card.img" "$work/fsck-after.txt"
  local status=0
  "$verdict" undo --fs "$fs" --mount "$mount" --mode "$mode" --undo-log "$work/undo.log" \
    --fsck-after "$work/fsck-after.txt" --findings "$lab/fsck-findings.txt" || status=$?
  keep_or_remove "$work" "$status" "$fs $mount $mode and its undo" undo.log
}

# A cut during an undo: a run, the card taken out and put back at another mount point (/media/CARD), and
# its undo, cut CUT seconds after the undo starts (random:MAX as for trial). The journals (XDG_STATE_HOME)
# are on the card, so the cut takes what the page cache held of them too. The next boot mounts the card at
# /mnt again, lists it, undoes again (which finishes an undo cut short; "no run to undo" where the cut
# came after the undo had marked its run undone) and lists it. Prints card-verdict's line, "MODE+undo" and
# "undo-during" or "undo-after": lost and bad after the cut, leftovers and the pictures not back as the
# camera left them after the next undo.
undo_cut_trial() {
  local fs="$1" mount="$2" mode="$3" cut="$4"
  local card allowed work options elsewhere
  card="$(pristine_card "$fs")"
  allowed="$(allowed_contents "$mode")"
  work="$(mktemp -d "$lab/trial.XXXXXX")"
  cp --sparse=always "$card" "$work/card.img"
  options="$(run_options "$mode")"
  elsewhere="$(mount_command "$fs" "$mount" | sed 's| /mnt$| /media/CARD|')"
  cat >"$work/run.sh" <<EOF
$(mount_command "$fs" "$mount") || exit 9
echo KLAB-MOUNTED
$(list_job_lines F)
XDG_STATE_HOME=/mnt/state kestrava-cli $options /mnt/DCIM >/dev/null 2>&1
echo "RUN \$?"
umount /mnt || exit 9
mkdir -p /media/CARD
$elsewhere || exit 9
echo KLAB-UNDO-START
XDG_STATE_HOME=/media/CARD/state kestrava-cli --undo /media/CARD/DCIM >/dev/null 2>/tmp/undo.err
echo "UNDO \$?"
sed 's/^/undo: /' /tmp/undo.err
echo KLAB-UNDO-END
sleep 120
EOF
  local pid attempt
  for attempt in 1 2 3; do
    start_vm "$work/run.sh" "$work/card.img" "$work/run.log" "$card_throttle"
    pid=$qemu_pid
    wait_for_line "$work/run.log" KLAB-UNDO-START "$pid" && break
    wait "$pid" 2>/dev/null || true
    came_up_without_disks "$work/run.log" || die "the undo did not start (see $work/run.log)"
  done
  grep -qa '^KLAB-UNDO-START' "$work/run.log" || die "the machine came up without its disks 3 times"
  local delay="$cut"
  if [[ "$cut" == random:* ]]; then
    delay="$(awk -v max="${cut#random:}" -v draw="$(od -An -N4 -tu4 /dev/urandom)" \
      'BEGIN {printf "%.2f", draw / 4294967296 * max}')"
  fi
  sleep "$delay"
  pkill -KILL -P "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  fsck_output "$fs" "$work/card.img" "$work/fsck-cut.txt"
  cat >"$work/check.sh" <<EOF
$(mount_command "$fs" "$mount") || { echo KLAB-UNMOUNTABLE; exit 9; }
echo KLAB-MOUNTED
$(list_job_lines F)
XDG_STATE_HOME=/mnt/state kestrava-cli --undo /mnt/DCIM >/dev/null 2>/tmp/undo.err
status=\$?
grep -q '^kestrava-cli: no run to undo' /tmp/undo.err && status=0
sed 's/^/undo: /' /tmp/undo.err
echo "UNDO \$status"
$(list_job_lines G)
umount /mnt
EOF
  run_vm "$work/check.sh" "$work/card.img" "$work/check.log" ""
  fsck_output "$fs" "$work/card.img" "$work/fsck-after.txt"
  local status=0
  "$verdict" undo-cut --fs "$fs" --mount "$mount" --mode "$mode" --cut "$delay" \
    --originals "$lab/pictures-$pictures.sha256" --allowed "$allowed" \
    --run-log "$work/run.log" --check-log "$work/check.log" --fsck-cut "$work/fsck-cut.txt" \
    --fsck-after "$work/fsck-after.txt" --findings "$lab/fsck-findings.txt" || status=$?
  keep_or_remove "$work" "$status" "$fs $mount $mode, undo cut at $delay s" check.log
}

# --- campaigns -------------------------------------------------------------------------------------------

# Each line of a plan is one trial's arguments; they run KLAB_JOBS at a time, and the results are summed
# per file system, mount and mode.
run_plan() {
  local plan="$1" results="$2"
  : >"$results"
  local jobs="${KLAB_JOBS:-2}"
  local line
  while read -r line; do
    [ -z "$line" ] && continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
      wait -n || true
    done
    # shellcheck disable=SC2086
    case "$line" in
      undo-cut\ *) (undo_cut_trial ${line#undo-cut } >>"$results") & ;;
      undo\ *) (undo_trial ${line#undo } >>"$results") & ;;
      *) (trial $line >>"$results") & ;;
    esac
  done <"$plan"
  wait
  local planned finished
  planned="$(grep -c . "$plan")"
  finished="$(grep -c . "$results" || true)"
  # A trial that died (the lab, not the card) leaves no line: too few lines fail the campaign.
  [ "$finished" -eq "$planned" ] || echo "lab-failure $((planned - finished)) of $planned trials gave no result" >>"$results"
}

# The campaign's tables, and its pass: it fails on any picture lost, empty or partial, any leftover, a
# failed next run or undo, or a trial that gave no result. What fsck finds beside (on FAT, a rename cut
# between its two writes leaves two names of one picture) is counted and its text kept in fsck-findings.txt.
summarise() {
  "$verdict" summarise "$1"
}

# A cut falls early in a run (rename only takes a second on a card, a rewrite a few) or anywhere up to
# several seconds after it, in turns.
cut_for() {
  local mode="$1" turn="$2"
  if ((turn % 2)); then
    echo "random:${KLAB_LATE_CUT:-12}"
  elif [ "$mode" = rename ]; then
    echo "random:1"
  else
    echo "random:5"
  fi
}

# Each combination of file system, mount and mode gets `count` trials.
plan_trials() {
  local count="$1" fs="$2" mount mode i
  shift 2
  for ((i = 0; i < count; i++)); do
    for mount in "$@"; do
      for mode in rename backup strip; do
        echo "$fs $mount $mode $(cut_for "$mode" "$i")"
      done
    done
  done
}

campaign() {
  local size="$1"
  local plan="$lab/plan-$size.txt" results="$lab/results-$size.txt"
  rm -f "$lab/fsck-findings.txt"
  if [ "$size" = long ]; then
    # 204 cuts on FAT32, 102 on exFAT and 102 on ext4.
    plan_trials "${KLAB_FAT_TRIALS:-34}" vfat desktop default >"$plan"
    plan_trials "${KLAB_OTHER_TRIALS:-17}" exfat desktop default >>"$plan"
    plan_trials "${KLAB_OTHER_TRIALS:-17}" ext4 desktop default >>"$plan"
  else
    plan_trials 1 vfat desktop default >"$plan"
    echo "exfat default strip random:5" >>"$plan"
    echo "ext4 default strip random:5" >>"$plan"
  fi
  # A run and its undo give the camera's card back, on each file system.
  # A cut during an undo of a card put back elsewhere, its journals on the card, loses nothing, and the next
  # undo finishes it: in the long campaign (run by hand) alone, two boots each. A cut between the two writes
  # of a rename back on FAT leaves a picture under both names, which the next undo leaves as it is
  # (cardlab/README.md, "Cuts during an undo").
  for fs in vfat exfat; do
    echo "undo $fs desktop strip" >>"$plan"
    if [ "$size" = long ]; then
      echo "undo $fs desktop rename" >>"$plan"
      for mode in strip backup; do
        echo "undo-cut $fs desktop $mode random:${KLAB_UNDO_CUT:-3}" >>"$plan"
      done
      echo "undo-cut $fs default rename random:1" >>"$plan"
    fi
  done
  # The cards and expected contents are made once, before trials run side by side.
  local fs mode
  for fs in $(awk '{print ($1 ~ /^undo/ ? $2 : $1)}' "$plan" | sort -u); do pristine_card "$fs" >/dev/null; done
  for mode in $(awk '{print ($1 ~ /^undo/ ? $4 : $3)}' "$plan" | sort -u); do allowed_contents "$mode" >/dev/null; done
  run_plan "$plan" "$results"
  summarise "$results"
}

# --- speed on a card -------------------------------------------------------------------------------------

# name | what the table calls it | the floor its ratio is taken to ("-" none) | the command in the guest
bench_modes=(
  "floor|syscall floor: openat, read 4096, futimens, close, renameat2|-|syscall_floor \$d"
  "safe|safe floor: the floor, an fsync of each renamed file and of the folder, a syncfs|-|syscall_floor --safe \$d"
  "a|(a) kestrava-cli --dir --no-backup|safe|kestrava-cli --dir --no-backup \$d"
  "jhead-n|jhead -q -ft -n%y%m%d_%H%M%S|safe|jhead -q -ft -n%y%m%d_%H%M%S \$d/*.JPG"
  "floor-rw|rewriting floor: read all, write a temporary, futimens, close, 2 renames|-|syscall_floor --rewrite \$d"
  "safe-rw|safe rewriting floor: the rewriting floor with the safe floor's syncs|-|syscall_floor --rewrite --safe \$d"
  "b|(b) kestrava-cli --dir (backup, rewrite)|safe-rw|kestrava-cli --dir \$d"
  "jhead-de|jhead -q -de -ft -n%y%m%d_%H%M%S|safe-rw|jhead -q -de -ft -n%y%m%d_%H%M%S \$d/*.JPG"
)

# Every timed run gets the pictures copied afresh onto the card (through a mount without flush, which
# would wait a tenth of a second per file), then the card mounted as a desktop mounts it, its cache cold,
# as when it is put in. The time includes everything up to the program's exit, and no sync after it:
# what a program leaves unwritten is its own matter, and the safe floor shows what writing it costs.
bench() {
  local count="${1:-300}" rounds="${KLAB_ROUNDS:-3}"
  pictures="$count"
  make_pictures
  local work
  work="$(mktemp -d "$lab/bench.XXXXXX")"
  make_filesystem vfat "$work/card.img"
  local names=() entry
  for entry in "${bench_modes[@]}"; do names+=("${entry%%|*}"); done
  {
    echo "mkdir -p /pictures && tar -xf /dev/vdc -C /pictures || exit 1"
    echo "round=0"
    echo "while [ \$round -lt $rounds ]; do"
    echo "  for mode in ${names[*]}; do"
    echo "    $(mount_command vfat default) || exit 1"
    echo "    rm -rf /mnt/DCIM && mkdir /mnt/DCIM && cp /pictures/* /mnt/DCIM/ && umount /mnt || exit 1"
    echo "    $(mount_command vfat desktop) || exit 1"
    echo "    echo 3 >/proc/sys/vm/drop_caches"
    echo "    d=/mnt/DCIM"
    echo "    read start rest </proc/uptime"
    echo "    case \$mode in"
    for entry in "${bench_modes[@]}"; do
      echo "      ${entry%%|*}) ${entry##*|} >/dev/null 2>&1 ;;"
    done
    echo "    esac"
    echo "    status=\$?"
    echo "    read end rest </proc/uptime"
    echo "    echo \"BENCH \$round \$mode \$start \$end \$status\""
    echo "    umount /mnt"
    echo "  done"
    echo "  round=\$((round + 1))"
    echo "done"
  } >"$work/bench.sh"
  run_vm "$work/bench.sh" "$work/card.img" "$work/bench.log" "$card_throttle" "$lab/pictures-$count.tar"
  local name label floor unsafe
  for entry in "${bench_modes[@]}"; do
    IFS='|' read -r name label floor _ <<<"$entry"
    unsafe=floor
    case "$floor" in safe-rw) unsafe=floor-rw ;; -) unsafe=- ;; esac
    echo "$name|$label|$floor|$unsafe"
  done >"$work/modes"
  "$verdict" bench --pictures "$count" --modes "$work/modes" --log "$work/bench.log" >"$work/rows" ||
    die "no bench table (see $work/bench.log)"
  echo "$count pictures on a throttled FAT32 card (${card_throttle//throttling./}), mounted with flush,"
  echo "$rounds rounds; the ratio is the median over the rounds of the time over its floor's in the same round"
  echo
  echo "| mode | median s | ms per picture | ratio | to the unsafe floor |"
  echo "|---|---:|---:|---|---|"
  cat "$work/rows"
  rm -rf "$work"
}

case "${1:-}" in
  setup) setup ;;
  trial) shift; ready_program; trial "$@" ;;
  undo) shift; ready_program; undo_trial "$@" ;;
  undo-cut) shift; ready_program; undo_cut_trial "$@" ;;
  campaign) ready_program; campaign "${2:-short}" ;;
  bench) ready_program; bench "${2:-300}" ;;
  summarise) summarise "$2" ;;
  *) sed -n '2,24p' "$0" >&2; exit 2 ;;
esac
