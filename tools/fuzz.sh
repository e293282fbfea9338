#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a bounded time
# (FUZZ_SECONDS, default 20) from its corpus. A crash, leak or sanitizer report fails the run;
# the input that caused it is left in build-fuzz/findings/ to be added to the corpus once fixed.
# The mutations follow FUZZ_SEED (default 1), so that a failing run can be repeated; FUZZ_SEED=0
# draws a new seed each run, for longer hunts by hand.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
SECONDS_EACH=${FUZZ_SECONDS:-20}
SEED=${FUZZ_SEED:-1}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DMONTAVIO_FUZZ=ON -DMONTAVIO_TESTS=OFF -DMONTAVIO_BENCH=OFF >/dev/null
targets=$(grep -v '^#' fuzz/targets.txt | awk 'NF == 2 { print $1 }')
cmake --build build-fuzz --target $targets
mkdir -p build-fuzz/findings
export QT_QPA_PLATFORM=offscreen
status=0
grep -v '^#' fuzz/targets.txt | while read -r target corpus; do
    [ -n "$target" ] || continue
    work=build-fuzz/corpus-$target
    rm -rf "$work"
    mkdir -p "$work"
    cp tests/data/"$corpus"/* "$work"/ 2>/dev/null || true
    echo "== $target: ${SECONDS_EACH}s from tests/data/$corpus"
    if ! build-fuzz/fuzz/"$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -seed="$SEED" \
            -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$target"- "$work" \
            > build-fuzz/"$target".log 2>&1; then
        tail -60 build-fuzz/"$target".log
        echo "FAILED: $target (input in build-fuzz/findings/)"
        exit 1
    fi
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build-fuzz/"$target".log || true
done || status=1
exit $status
