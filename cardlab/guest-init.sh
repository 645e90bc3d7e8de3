#!/bin/busybox sh
# /init of the lab's small Linux: loads the card drivers, then runs the job that the host put on the
# second disk (/dev/vdb, a shell script padded with NUL bytes) and powers off. The card is /dev/vda, the
# pictures to copy (a tar archive) /dev/vdc when there is one. Everything the job prints reaches the host
# through the serial console, each line as it is written.
/bin/busybox mkdir -p /proc /sys /dev /mnt /tmp
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
export PATH=/bin:/opt/new:/opt/bench
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
  fat vfat exfat nls_ascii nls_utf8 nls_cp437; do
  [ -e "/modules/$module.ko" ] && insmod "/modules/$module.ko" || echo "insmod $module failed"
done
# A loaded host may take seconds to probe the disks: a job that ran without its card (or without
# itself) would look like a card with nothing on it.
for wait in $(seq 1 300); do
  [ -b /dev/vda ] && [ -b /dev/vdb ] && break
  sleep 0.2
done
if ! [ -b /dev/vda ] || ! [ -b /dev/vdb ]; then
  echo "KLAB-NO-DISK"
  reboot -f
fi
tr -d '\000' </dev/vdb >/job.sh
echo "KLAB-BOOTED"
sh /job.sh
echo "KLAB-JOB-EXIT $?"
reboot -f
