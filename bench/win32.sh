#!/bin/sh
# wex.exe beside the system's cmd.exe under Wine, in one run: start-up and a loop of
# 2,000 commands, best of 3 each, as wall-clock ratios (above 1: wex is slower).
# Usage: win32.sh WIN32_BUILD_DIR
build=$(cd "${1:?usage: win32.sh WIN32_BUILD_DIR}" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || { echo "cannot prepare $WINEPREFIX" >&2; exit 1; }
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
wineserver -p >/dev/null 2>&1 # one server for every run, so none pays its start
work=$(mktemp -d)
wex=$(echo "z:$build/wex.exe" | tr / '\\')
cat > "$work/loop.wex" <<'WEX'
@ i = 0
while ($i < 2000)
    @ i = $i + 1
end
echo $i
WEX
printf '@echo off\r\nset /a i=0\r\n:top\r\nset /a i+=1\r\nif %%i%% lss 2000 goto top\r\necho %%i%%\r\n' > "$work/loop.bat"
best() { # best wall-clock seconds of three runs of "$@"
    python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print("%.3f" % best)
PY
}
cd "$work"
ws=$(best wine "$wex" -c "") && cs=$(best wine cmd /c "") &&
wl=$(best wine "$wex" loop.wex) && cl=$(best wine cmd /c loop.bat) || exit 1
awk -v ws="$ws" -v cs="$cs" -v wl="$wl" -v cl="$cl" 'BEGIN {
    printf "start-up          wex %6.0f ms  cmd %6.0f ms  wex/cmd %5.2f\n", ws * 1000, cs * 1000, ws / cs
    printf "2000-command loop wex %6.0f ms  cmd %6.0f ms  wex/cmd %5.2f\n", wl * 1000, cl * 1000, wl / cl
    printf "loop less start-up: wex/cmd %5.2f\n", (wl - ws) / (cl - cs)
}'
