#!/bin/sh
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs the whole test suite there; any finding stops the program and fails the run.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
# The planner monkey runs 40 000 actions here (the same seed's first 40 000 of the plain run's
# 100 000), which keeps the suite's longest test to a few minutes under the sanitizers.
# -O1 with line tables only: the sanitizers' reports keep their files and lines, and the build
# (most of this script's time) takes about 40 % less than with full optimisation and debug info.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMONTAVIO_SANITIZE=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
      -DMONTAVIO_BENCH=OFF -DMONTAVIO_PLANNER_MONKEY_ACTIONS=40000 >/dev/null
cmake --build build-asan "$@"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside the platform's font and graphics libraries are not ours.
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
tools/seed-test-costs.sh build-asan
# The Slurm test needs a cluster of its own and minutes of it, and the batch cut and package tests
# spend theirs in osmconvert and lintian: the plain run covers them.
cd build-asan && ctest --output-on-failure -j2 --timeout 900 -LE slurm \
    -E '^(BatchCut\.ManyTilesReadTheRegionAFewTimesAndGiveTheConvertersOwnCuts|Package\.HoldsTheProgramPassesLintianAndRunsUnpacked)$'
