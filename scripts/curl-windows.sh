#!/usr/bin/env bash
# Builds libcurl for the Windows cross-build's IMAP uploader: Debian has it for Linux only, so its
# Debian source package is fetched (apt checks it against the archive's signed index), unpacked
# with Debian's patches (its security fixes) and built static with the MinGW toolchain into
# PREFIX, with IMAP alone and Schannel, Windows' own TLS, so that the certificate is checked
# against Windows' store. CMake runs this when it configures a Windows build that has none yet.
# Usage: scripts/curl-windows.sh PREFIX TOOLCHAIN_FILE
set -euo pipefail
prefix=$1
toolchain=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial"
cat >"$work/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
SOURCES
cat >>"$work/sources/debian-src.sources" <<SOURCES

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
SOURCES
apt=(apt-get -qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
"${apt[@]}" update >/dev/null 2>&1
(cd "$work" && "${apt[@]}" source --download-only curl >/dev/null 2>&1)
# apt checked the files against the signed index; the .dsc's own signature is for keys this
# machine need not have.
dpkg-source --no-check -x "$work"/curl_*.dsc "$work/curl" >/dev/null
# Little beyond what an IMAP upload needs: no other protocol but HTTP (this source's IMAP code
# calls a function of http.c), no alt-svc, HSTS or cookies, no compression or name libraries.
cmake -S "$work/curl" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_FTP=ON \
    -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_SMTP=ON \
    -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_SMB=ON -Wno-dev >/dev/null
cmake --build "$work/build" --target install >/dev/null
