#!/usr/bin/env bash
# Builds the .deb from a build tree and checks its dependencies, file list and desktop entry.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/zuna-deb.XXXXXX")
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$out"/*.deb)
[ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one .deb, got: $deb"

control() { dpkg-deb -f "$deb" "$1"; }
[ "$(control Package)" = zuna-virmena ] || fail "package name $(control Package)"
[ "$(control Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(control Depends)
echo "Depends: $depends"
names=$(sed -e 's/ ([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
# The libraries the program and the tool link, as dpkg-shlibdeps names their packages.
for want in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 \
            libglib2.0-0 libusb-1.0-0 libcairo2 libqrencode4 libfontconfig1; do
  grep -qxF "$want" <<<"$names" || fail "Depends lacks $want"
done
# Nothing of the test machinery or of a development package.
for unwanted in umockdev libasan libubsan gtest -dev; do
  ! grep -q -- "$unwanted" <<<"$depends" || fail "Depends names $unwanted"
done

[ "$(control Recommends)" = fonts-dejavu-core ] || fail "Recommends: $(control Recommends)"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(sort <<'LIST'
./usr/bin/zuna-printer
./usr/bin/zuna-virmena
./usr/lib/udev/rules.d/60-zuna-virmena-printers.rules
./usr/share/applications/lt.zuna.virmena.desktop
./usr/share/icons/hicolor/128x128/apps/lt.zuna.virmena.png
./usr/share/icons/hicolor/256x256/apps/lt.zuna.virmena.png
./usr/share/icons/hicolor/32x32/apps/lt.zuna.virmena.png
LIST
)
[ "$files" = "$expected" ] || fail "file list differs:$(diff <(echo "$expected") <(echo "$files"))"

mkdir "$out/root"
dpkg-deb -x "$deb" "$out/root"
desktop="$out/root/usr/share/applications/lt.zuna.virmena.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
fi
grep -qx 'Exec=zuna-virmena' "$desktop" || fail "desktop entry Exec"
grep -qx 'Icon=lt.zuna.virmena' "$desktop" || fail "desktop entry Icon"
for size in 32 128 256; do
  icon="$out/root/usr/share/icons/hicolor/${size}x${size}/apps/lt.zuna.virmena.png"
  file "$icon" | grep -q "$size x $size" || fail "icon $size: $(file "$icon")"
done
# Installed binaries carry no path of the build tree.
for bin in zuna-virmena zuna-printer; do
  ! readelf -d "$out/root/usr/bin/$bin" | grep -Eq 'RUNPATH|RPATH' || fail "$bin has an RPATH"
done
mode=$(stat -c %a "$out/root/usr/bin/zuna-virmena")
[ "$mode" = 755 ] || fail "zuna-virmena mode $mode"
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst"
echo "ok: $(basename "$deb")"
