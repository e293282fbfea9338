#!/bin/sh
# Builds Montavio and starts it on the demo region (Andorra with its SRTM3 tiles).
set -e
cd "$(dirname "$0")/.."
# Configure only a new build folder: ninja reruns CMake by itself when a CMakeLists changes, and
# configuring on every start costs time and rewrites build.ninja.
if [ -f build/build.ninja ]; then
    cmake --build build --target montavio
else
    tools/build.sh --target montavio
fi
APP=build/src/app/montavio
SETTINGS=build/src/app/settings.stg
if [ ! -f "$SETTINGS" ]; then
    # First start: write the default settings, then point the SRTM3 folder (a zero-terminated
    # text field at byte 640) at the demo tiles.
    QT_QPA_PLATFORM=offscreen "$APP" close >/dev/null 2>&1 || true
    printf '%s\000' "$PWD/data/hgt" | dd of="$SETTINGS" bs=1 seek=640 conv=notrunc status=none
fi
DEMO=data/demo/andorra.mvo
if [ -f "$DEMO" ] && [ $# -eq 0 ]; then
    exec "$APP" "$DEMO"
fi
exec "$APP" "$@"
