#!/bin/sh
# Runs the Win32 build's tests under Wine: the platform layer's unit tests, then the
# Win32 case files. Usage: run.sh WIN32_BUILD_DIR
build=$(cd "${1:?usage: run.sh WIN32_BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix of this build's own, made once; its server is ended however the run ends.
if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 || { echo "cannot prepare $WINEPREFIX" >&2; exit 1; }
fi
trap 'wineserver -k >/dev/null 2>&1' EXIT
status=0
# The platform layer's tests and the shell's that hold here (shell_tests.txt, written by
# the build); WEX_WIN32_ALL_UNITS=1 runs every unit test built for this target (some
# still expect POSIX paths and calls).
tests="platform_win32_test $(tr ';' ' ' < "$build/tests/win32/shell_tests.txt")"
[ "${WEX_WIN32_ALL_UNITS:-0}" = 1 ] && tests=$(cd "$build/tests/win32" && ls *_test.exe | sed 's/\.exe$//')
for t in $tests; do
    echo "== $t"
    timeout 600 wine "$build/tests/win32/$t.exe" --gtest_brief=1 || status=1
done
echo "== cases"
python3 "$here/run_win32_cases.py" --bin "$build" "$here"/*.cases || status=1
exit $status
