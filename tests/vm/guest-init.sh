#!/bin/bash
# PID 1 of the virtual-machine pass's guest: no service manager, only what the tests need.
# Mounts the kernel's file systems and the host's share, starts udevd, runs the share's
# guest script, and powers the guest off whatever it did.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /run /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /share
if mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=262144 share /share; then
  /lib/systemd/systemd-udevd --daemon
  udevadm trigger --action=add --type=subsystems
  udevadm trigger --action=add --type=devices
  udevadm settle --timeout=60
  # The host reads this file to know the guest came up; the script writes its own results.
  echo "guest: up $(cut -d' ' -f1 /proc/uptime) s" >/share/boot.txt
  bash /share/guest-test.sh >/share/guest-console.txt 2>&1
  echo "guest: exit $?" >>/share/boot.txt
  sync
  umount /share
else
  echo "velmar-init: the host's share could not be mounted" >&2
fi
# PID 1 must not end: the power goes off first (the kernel's panic=-1 ends QEMU otherwise).
poweroff -ff
echo o >/proc/sysrq-trigger
sleep 60
