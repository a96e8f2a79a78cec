#!/bin/bash
# The guest's test rule: QEMU's FT232 says "QEMU USB SERIAL"; a file bind-mounted over the
# USB device's sysfs product attribute gives it a Velmar's, for udev's rules and for the
# loader's listing alike, on every plug from now on and for the adapter plugged in now.
#   velmar-product.sh on
set -e
mkdir -p /run/velmar /run/udev/rules.d
printf 'Velmar K7294\n' >/run/velmar/product
cat >/run/udev/rules.d/10-velmar-test-product.rules <<'RULE'
ACTION=="add", SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="0403", ATTR{product}=="QEMU USB SERIAL", RUN+="/bin/mount --bind /run/velmar/product /sys%p/product"
RULE
udevadm control --reload
for d in /sys/bus/usb/devices/*; do
  if [[ -f $d/idVendor && $(cat "$d/idVendor") == 0403 && $(cat "$d/product") == "QEMU USB SERIAL" ]]; then
    mount --bind /run/velmar/product "$d/product"
  fi
done
udevadm trigger --action=change --subsystem-match=tty
udevadm settle
grep -l Velmar /sys/bus/usb/devices/*/product
