#!/bin/sh
# Runs every fuzzer built in BUILD/fuzz for FUZZ_SECONDS (default 30) each, all at once,
# starting from the checked-in seeds; new inputs go to a scratch copy, so the corpus in
# the tree stays small. Fails when any fuzzer finds a crash, a leak or a sanitizer report.
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-30}
# A fixed seed keeps the brief run in make test repeatable; FUZZ_SEED=0 picks one at random.
seed=${FUZZ_SEED:-1}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=""
count=0
for fuzzer in "$build"/fuzz/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer" _fuzz)
    mkdir -p "$scratch/$name"
    [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$scratch/$name/" 2>/dev/null
    (cd "$scratch" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -seed="$seed" \
        -print_final_stats=0 "$scratch/$name" >"$scratch/$name.log" 2>&1 \
        || { echo "fuzzer $name failed:"; tail -60 "$scratch/$name.log"; exit 1; }) &
    pids="$pids $!"
    count=$((count + 1))
done
failed=0
for p in $pids; do wait "$p" || failed=$((failed + 1)); done
echo "fuzz: $((count - failed)) passed, $failed failed"
[ "$failed" = 0 ]
