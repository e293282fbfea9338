#!/bin/sh
# Builds Montavio and starts it on the demo region.
set -e
cd "$(dirname "$0")/.."
tools/build.sh --target montavio
DEMO=data/demo/andorra.mvo
if [ -f "$DEMO" ]; then
    exec build/src/app/montavio "$DEMO" "$@"
fi
exec build/src/app/montavio "$@"
