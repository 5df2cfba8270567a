#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the window need and the
# machine lacks. Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev python3
          qt6-base-dev qt6-base-dev-tools libgl-dev dovecot-core libxxhash-dev libuchardet-dev time
          mblaze acl dovecot-imapd libcurl4-openssl-dev openssl)
case "${1:-}" in
    # A virtual display for the window, and what the tests drive it with: a window manager
    # (openbox), keys and the pointer (xdotool), the clipboard (xclip), drops (python3-xlib).
    --with-x) packages+=(xvfb xauth x11-apps imagemagick openbox xdotool xclip python3-xlib) ;;
    # The Windows build: MinGW-w64, GoogleTest's source, and Wine to run what it makes.
    # With the Win32 window driven on a virtual display, the installer made by NSIS, and the
    # programs' resources read by pefile; dpkg-dev unpacks the Debian source of curl.
    --windows) packages+=(g++-mingw-w64-x86-64-posix googletest wine64 xvfb xauth xdotool
                          imagemagick nsis zip python3-pefile dpkg-dev) ;;
    # The fuzz target: clang and its libFuzzer and sanitizer runtimes.
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
