#!/bin/sh
# sort against GNU sort on 2 and 10 million random lines: times, peak memory, ratios.
# Usage: bench/sort.sh [build-dir] [sizes, e.g. 2000000,10000000]
exec python3 "$(dirname "$0")/sort_bench.py" --bin "${1:-build}" --sizes "${2:-2000000,10000000}"
