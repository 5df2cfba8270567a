#!/usr/bin/env bash
# Builds uchardet, the code page detector, for the Windows cross-build: Debian has it for Linux
# only, so its Debian source package is fetched (apt checks it against the archive's signed
# index) and built with the MinGW toolchain into PREFIX. CMake runs this when it configures a
# Windows build that has none yet.
# Usage: scripts/uchardet-windows.sh PREFIX TOOLCHAIN_FILE
set -euo pipefail
prefix=$1
toolchain=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial"
cat >"$work/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
SOURCES
apt=(apt-get -qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
"${apt[@]}" update >/dev/null 2>&1
(cd "$work" && "${apt[@]}" source --download-only uchardet >/dev/null 2>&1)
tar -xf "$work"/uchardet_*.orig.tar.xz -C "$work"
cmake -S "$work"/uchardet-*/ -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_SHARED_LIBS=OFF -DBUILD_BINARY=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-deprecated >/dev/null
cmake --build "$work/build" --target install >/dev/null
