#!/usr/bin/env bash
# Makes the guest of the virtual-machine pass: a minimal Debian 12 from Debian's packages
# only (the host's apt sources), its kernel and initrd beside it, and our own init as PID 1.
#   tests/vm/build-guest.sh CACHE_DIR
# Prints the folder that holds rootfs.ext4, vmlinuz and initrd.img. The folder is named by a
# hash of this script, the package list and the init: a second run with the same inputs
# reuses it (about 0.8 GB on disk; older ones are removed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:?usage: build-guest.sh CACHE_DIR}
mkdir -p "$cache"

# The loader's runtime libraries (ldd of a Release build: libudev1, libsystemd0, libodbc2,
# libstdc++6) and what the guest's tests run: udev and its tools, stty, modprobe, mount.
packages=(linux-image-amd64 initramfs-tools udev kmod systemd libudev1 libsystemd0 libodbc2
          libstdc++6 coreutils util-linux mount procps findutils grep sed gawk)

key=$( { cat "$here/build-guest.sh" "$here/guest-init.sh"; printf '%s\n' "${packages[@]}";
         cat /etc/apt/sources.list.d/debian.sources 2>/dev/null || true; } |
       sha256sum | cut -c1-16)
out=$cache/guest-$key
if [[ -s $out/rootfs.ext4 && -s $out/vmlinuz && -s $out/initrd.img ]]; then
  echo "$out"
  exit 0
fi
for old in "$cache"/guest-*; do [[ -e $old ]] && rm -rf "$old"; done
tmp=$out.tmp
rm -rf "$tmp"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT

# Debian's archive as the host's apt has it configured (the deb822 file, or a plain mirror).
sources=/etc/apt/sources.list.d/debian.sources
[[ -f $sources ]] || sources=http://deb.debian.org/debian
include=$(IFS=,; echo "${packages[*]}")
# Debian's initrd (MODULES=most) has the virtual disk's drivers; made here in case the
# kernel's own hook ran before initramfs-tools was set up.
mmdebstrap --variant=minbase --include="$include" --mode=root \
  --customize-hook='ls "$1"/boot/initrd.img-* >/dev/null 2>&1 || chroot "$1" update-initramfs -c -k all' \
  --customize-hook="install -m 755 '$here/guest-init.sh' \"\$1/sbin/velmar-init\"" \
  --customize-hook='echo velmar-vm >"$1/etc/hostname"; rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
  bookworm "$tmp/root" "$sources" </dev/null >"$tmp/mmdebstrap.log" 2>&1 ||
  { tail -30 "$tmp/mmdebstrap.log" >&2; echo "velmar: the guest could not be made (mmdebstrap)" >&2; exit 1; }
cp "$(readlink -f "$tmp"/root/vmlinuz)" "$tmp/vmlinuz"
cp "$(readlink -f "$tmp"/root/initrd.img)" "$tmp/initrd.img"
# An ext4 image of the tree: the guest mounts it read-only (-snapshot keeps it as made).
# (Its progress goes to stderr: this script's output is the folder's name alone.)
mke2fs -q -t ext4 -L velmar-vm -d "$tmp/root" "$tmp/rootfs.ext4" 1536M >&2
rm -rf "$tmp/root"
trap - EXIT
mv "$tmp" "$out"
echo "$out"
