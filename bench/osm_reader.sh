#!/bin/sh
# Times the OSM reader against osmium on the Liechtenstein extract with hyperfine.
# Usage: bench/osm_reader.sh <build-dir>
set -e
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
xml=/tmp/li.osm
[ -f "$xml" ] || osmium cat "$here/../../shared/data/osm/pyosmium-liechtenstein.osm.pbf" -f osm -o "$xml" --overwrite
hyperfine --warmup 2 \
  "$build/bench/bench_osm_reader --once $xml" \
  "osmium cat $xml -f opl -o /dev/null --overwrite"
