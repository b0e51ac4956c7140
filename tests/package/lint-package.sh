#!/usr/bin/env bash
# lint-package.sh DEB: checks the client's package as a distribution would:
# lintian without errors, the desktop entry and the AppStream metadata valid,
# and the files that are looked up beside the executable in their place.
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"
dpkg-deb -x "$deb" "$work"
echo "== desktop-file-validate"
desktop-file-validate "$work/usr/share/applications/com.quelm.app.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$work/usr/share/metainfo/com.quelm.app.metainfo.xml"

echo "== contents"
fail=0
expect() {  # TEST-ARGS... : one file test, reported when it fails
  test "$@" || { echo "missing: test $*" >&2; fail=1; }
}
private=$work/usr/lib/quelm
expect -x "$private/quelm"
expect -f "$private/web-extensions/libquelm-page-bridge.so"
expect "$(readlink "$work/usr/bin/quelm")" = ../lib/quelm/quelm
expect "$(readlink "$private/ffmpeg")" = ../../bin/ffmpeg
for size in 32x32 128x128 256x256 512x512; do
  expect -f "$work/usr/share/icons/hicolor/$size/apps/com.quelm.app.png"
done
expect -f "$work/usr/share/icons/hicolor/scalable/apps/com.quelm.app.svg"
expect -f "$work/usr/share/doc/quelm/copyright"
expect -f "$work/usr/share/doc/quelm/changelog.gz"
depends=$(dpkg-deb -f "$deb" Depends)
# A library may carry the "t64" suffix of its 64-bit time_t build (Debian 13).
for package in ffmpeg glib-networking gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-plugins-good \
  fonts-noto-cjk fonts-noto-color-emoji desktop-file-utils libwebkit2gtk-4.1-0 libgtk-3-0; do
  found=0
  for name in "$package" "${package}t64"; do
    [[ ", $depends," == *", $name"[\ ,]* ]] && found=1
  done
  ((found)) || { echo "not in Depends: $package" >&2; fail=1; }
done
echo "Version: $(dpkg-deb -f "$deb" Version)"
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
exit $fail
