#!/bin/sh
# Installs the Debian packages the tests need, and only those that are missing.
need=""
for pkg in cmake ninja-build g++ libgtest-dev libvterm-dev python3 clang libclang-rt-14-dev \
           dosfstools mtools coreutils; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need"
if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$need (run make test as root or install them)" >&2
    exit 1
fi
apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
