#!/bin/sh
# Runs every benchmark with wex, bash and dash side by side; prints times and ratios.
# Usage: bench/run.sh [build-dir]
exec python3 "$(dirname "$0")/bench.py" --bin "${1:-build}"
