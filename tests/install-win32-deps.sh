#!/bin/sh
# Installs the cross compiler and the Win32 runtime the Win32 tests need, only when missing.
need=""
for pkg in g++-mingw-w64-x86-64-posix wine64 wine cmake ninja-build python3 libgtest-dev; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need"
if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$need (run make test-win32 as root or install them)" >&2
    exit 1
fi
apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
