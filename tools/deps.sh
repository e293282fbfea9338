#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing.
set -e
PKGS="cmake ninja-build g++ clang libclang-rt-14-dev qtbase5-dev zlib1g-dev libbz2-dev libosmium2-dev libprotozero-dev libgtest-dev libgmock-dev libbenchmark-dev libboost-graph-dev fonts-liberation osmctools osmium-tool chromium proj-bin libxml2-utils parallel dpkg-dev lintian"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
