#!/bin/sh
# Gives a fresh build folder the run times of the longest tests, so that ctest starts them first
# and the last minutes of a parallel run are not one long test alone. A folder that has run the
# suite keeps its own measured times.
costs="$1/Testing/Temporary/CTestCostData.txt"
[ -f "$costs" ] && exit 0
mkdir -p "$1/Testing/Temporary"
cp "$(dirname "$0")/test-costs.txt" "$costs"
