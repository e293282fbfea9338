#!/bin/sh
# Builds Montavio with its tests and runs them all headless.
set -e
cd "$(dirname "$0")/.."
tools/build.sh
export QT_QPA_PLATFORM=offscreen
tools/seed-test-costs.sh build
# A test that hangs fails after 25 minutes (the monkey and batch tests set longer limits of their own).
cd build && ctest --output-on-failure -j2 --timeout 1500 "$@"
