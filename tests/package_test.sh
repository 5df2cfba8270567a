#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what it holds and what it needs:
# both programs, the desktop entry, the icon and the manual page, and the libraries the programs
# link against as dependencies. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/quillmor_*_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/quillmor ./usr/bin/quillmor-cli ./usr/share/applications/quillmor.desktop \
            ./usr/share/icons/hicolor/32x32/apps/quillmor.png ./usr/share/man/man1/quillmor-cli.1 \
            ./usr/share/man/man1/quillmor.1 ./usr/share/doc/quillmor/LICENSE \
            ./usr/share/bash-completion/completions/quillmor-cli; do
    grep -qx -- "$want" <<<"$files" || { echo "missing from the package: $want"; exit 1; }
done
if grep -q -- "Test\|/tests/" <<<"$files"; then echo "test programs in the package"; exit 1; fi
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6widgets6 libstdc++6 man-db libcurl4; do
    grep -q -- "$want" <<<"$depends" || { echo "no dependency on $want: $depends"; exit 1; }
done
desktop-file-validate "$build/../packaging/quillmor.desktop" 2>/dev/null ||
    [ ! -x "$(command -v desktop-file-validate)" ]
# The completion offers the options and code page names.
completion=$(dirname "$0")/../packaging/quillmor-cli.bash
offered=$(bash -c 'source "$1"; COMP_WORDS=(quillmor-cli --cha); COMP_CWORD=1; _quillmor_cli
                   echo "${COMPREPLY[*]}"; COMP_WORDS=(quillmor-cli --charset cp125); COMP_CWORD=2
                   _quillmor_cli; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$offered" = $'--charset\ncp1250 cp1251 cp1253 cp1254 cp1257' ] ||
    { echo "completion offered: $offered"; exit 1; }
echo "package ok: $(basename "$deb"): $depends"
