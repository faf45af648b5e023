#!/usr/bin/env bash
# Installs the Debian packages of DIST with apt into a minimal bookworm system
# (debootstrap --variant=minbase, from the Debian mirror this machine's apt
# uses) and uses them there: the tool on a sample, a C host built with
# pkg-config, and the Python module with Debian's interpreter. Run as root by
# scripts/package.sh --chroot-check.
#   scripts/package-chroot-check.sh DIST VERSION PACKAGE...
set -euo pipefail

dist=$(realpath "$1")
version=$2
shift 2
packages=("$@")
cd "$(dirname "$0")/.."
repo=$PWD
work=$repo/build/package/chroot
cache=$repo/build/package-cache/bookworm-minbase.tar
root=$work/root

step() { echo "== $*" >&2; }

# The first Debian archive in apt's sources (not the security one).
mirror=$(grep -rhoE '^(URIs: *|deb +(\[[^]]*\] +)?)https?://[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/ \
    2>/dev/null | sed -E 's/^(URIs: *|deb +(\[[^]]*\] +)?)//' | grep -E '/debian/?$' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

unmount() {
    for mount in "$root/proc" "$root/dev"; do
        if mountpoint -q "$mount"; then umount -l "$mount"; fi
    done
}
trap unmount EXIT
unmount
rm -rf --one-file-system "$work"
mkdir -p "$root"
# The fresh base system is kept as a tarball, so a second run skips it.
if [ -f "$cache" ]; then
    step "minimal bookworm system from $cache"
    tar -x -C "$root" -f "$cache"
else
    step "minimal bookworm system from $mirror (debootstrap)"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 30 "$work/debootstrap.log" >&2
        exit 1
    }
    mkdir -p "$(dirname "$cache")"
    tar -c -C "$root" -f "$cache.part" . && mv "$cache.part" "$cache"
fi
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }

mkdir -p "$root/tmp/debs" "$root/tmp/check"
for package in "${packages[@]}"; do
    cp "$dist/${package}_${version}"_*.deb "$root/tmp/debs/"
done
cp examples/bracket.qtxprt "$root/tmp/check/"
# The C host is the README's, as a user would copy it.
awk '/<!-- file: list_bodies.c -->/ { found = 1; next } found && /^```c/ { next } found && /^```/ { exit } found' \
    README.md >"$root/tmp/check/list_bodies.c"

step "apt install of the packages, with a C compiler and pkg-config"
in_root apt-get update -q >"$work/apt.log" 2>&1
debs=()
for deb in "$root"/tmp/debs/*.deb; do debs+=("/tmp/debs/${deb##*/}"); done
in_root apt-get install -y -q --no-install-recommends "${debs[@]}" gcc libc6-dev pkg-config \
    >>"$work/apt.log" 2>&1 || {
    tail -n 40 "$work/apt.log" >&2
    exit 1
}

step "the tool"
in_root vorn-extract /tmp/check/bracket.qtxprt >&2
in_root vorn-extract --json /tmp/check/bracket.qtxprt | grep -q '"exit_status": 0'
in_root test -f /usr/share/vorn-extract/vorn-extract.schema.json
in_root test -f /usr/share/man/man1/vorn-extract.1.gz
# The tool is a host of the packaged library, not a second copy of it.
linked=$(in_root sh -c 'ldd /usr/bin/vorn-extract' | awk '$1 == "libVornExtractStreams.so.1" { print $3 }')
if [ "$linked" != /lib/x86_64-linux-gnu/libVornExtractStreams.so.1 ] &&
    [ "$linked" != /usr/lib/x86_64-linux-gnu/libVornExtractStreams.so.1 ]; then
    echo "vorn-extract does not load the packaged libVornExtractStreams.so.1 (ldd: ${linked:-no such entry})" >&2
    exit 1
fi
echo "vorn-extract loads $linked" >&2

step "a C host built with pkg-config"
in_root sh -c 'cd /tmp/check && cc list_bodies.c $(pkg-config --cflags --libs VornExtractStreams) -o list_bodies &&
    ./list_bodies bracket.qtxprt' >"$work/host.out"
cat "$work/host.out" >&2
grep -q '^configuration 0: 9000 bytes of transmit data, 2 imported bodies$' "$work/host.out"

step "the Python module with /usr/bin/python3"
in_root /usr/bin/python3 -c 'import vornextract'
in_root /usr/bin/python3 -c '
import vornextract
with vornextract.Extractor() as extractor:
    result = extractor.extract("/tmp/check/bracket.qtxprt")
print("python3-vornextract:", [len(c.part or b"") for c in result.configurations], "bytes of transmit data")' >&2

step "the packages work in a minimal bookworm system"
