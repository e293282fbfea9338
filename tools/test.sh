#!/bin/sh
# Builds Montavio with its tests and runs them all headless.
set -e
cd "$(dirname "$0")/.."
tools/build.sh
export QT_QPA_PLATFORM=offscreen
cd build && ctest --output-on-failure -j2 "$@"
