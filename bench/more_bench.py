"""The pager on a big file, in a pseudo-terminal: time to the first screen, time for
End (which counts every line), and the most memory it held, against `wc -l` reading
the same file (disk speed) as a ratio.

Usage: more_bench.py --bin BUILD_DIR [--size-mb 1024] [--file PATH]
"""
import argparse
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time


def make_file(path, size):
    line = b"".join(b"%07d the quick brown fox jumps over the lazy dog\n" % i for i in range(20000))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(line)
            written += len(line)


def wait_for(fd, text, timeout, seen):
    end = time.perf_counter() + timeout
    while time.perf_counter() < end:
        if text in seen[0]:
            return True
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 1 << 16)
            except OSError:
                return text in seen[0]
            # Answer cursor position reports as a terminal would.
            for _ in range(data.count(b"\x1b[6n")):
                os.write(fd, b"\x1b[1;1R")
            seen[0] += data
    return text in seen[0]


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--file")
    a = ap.parse_args()
    path = a.file
    tmp = None
    if not path:
        tmp = tempfile.mkdtemp()
        path = os.path.join(tmp, "big")
        make_file(path, a.size_mb << 20)
    size = os.path.getsize(path)
    # Warm the page cache for both, so neither pays the first read.
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL)
    t = time.perf_counter()
    subprocess.run(["wc", "-l", path], stdout=subprocess.DEVNULL)
    wc = time.perf_counter() - t

    pid, fd = pty.fork()
    if pid == 0:
        os.execve(os.path.join(a.bin, "bin", "more"), ["more", path],
                  {"TERM": "xterm", "LANG": "C", "PATH": "/usr/bin:/bin"})
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    seen = [b""]
    t = time.perf_counter()
    ok = wait_for(fd, b"(Press H for Help)", 30, seen)
    first = time.perf_counter() - t
    seen[0] = b""
    t = time.perf_counter()
    os.write(fd, b"\x1b[F")
    ok = ok and wait_for(fd, b"--- End of File ---", 600, seen)
    end = time.perf_counter() - t
    reading = b"Reading...  Please wait." in seen[0]
    peak = peak_kb(pid)
    os.write(fd, b"q")
    os.waitpid(pid, 0)
    if tmp:
        os.unlink(path)
        os.rmdir(tmp)
    print("file: %.0f MB" % (size / 1048576))
    print("first screen: %.3f s" % first)
    print("End: %.3f s  (wc -l %.3f s, ratio %.2f)  'Reading...' shown: %s" % (end, wc, end / wc, reading))
    print("peak memory: %d KB" % peak)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
