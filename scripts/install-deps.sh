#!/usr/bin/env bash
# Installs every Debian package the client and its tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  build-essential cmake pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libcurl4-openssl-dev libbrotli-dev
  nlohmann-json3-dev libspng-dev libicu-dev libdbusmenu-glib-dev libcanberra-dev libx11-dev libxss-dev
  libwayland-dev wayland-protocols plasma-wayland-protocols
  # run time
  ffmpeg sound-theme-freedesktop xdg-utils desktop-file-utils dbus dbus-x11 glib-networking
  # what the web view plays and records (FFmpeg's H.264 and AAC; AV1 and
  # MediaRecorder), the web process's sandbox, Korean and colour emoji
  # glyphs, spelling dictionaries
  gstreamer1.0-libav gstreamer1.0-plugins-bad bubblewrap fonts-noto-cjk fonts-noto-color-emoji
  hunspell-en-us hunspell-ko
  # the Debian package (scripts/package.sh) and its checks
  dpkg-dev lintian appstream
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pytest python3-gi python3-dbus
  gir1.2-glib-2.0 xvfb xauth xdotool x11-utils xclip imagemagick openssl iproute2 util-linux
  alsa-utils libasound2-plugins minisign librsvg2-bin curl python3-xlib openbox wmctrl
  x11-xserver-utils procps gdb time
  # the headless GNOME compositor of the Wayland test runs, with and without XWayland
  mutter xwayland
  # the Wayland idle-time tests: wlroots' compositor headless with its keyboard, and KWin's virtual backend
  sway wtype kwin-wayland
  # the headless GNOME Shell of the toast-click and quit tests, with gjs for its notification helper
  gnome-shell gjs
  # the notification servers the toast tests run for real: dunst on X11, mako on sway (grim:
  # a screenshot of sway, to see mako's toast), and sway's usual tray, waybar's
  dunst mako-notifier grim waybar
  # what a screen reader gets: the accessibility bus and its registry, and
  # libatspi's Python binding that reads the tree and hears the events
  at-spi2-core python3-pyatspi
)
# The fuzz targets (fuzz/run.sh): clang with libFuzzer, ASan and UBSan, the
# release's own (Debian 12's clang 14 cannot use libstdc++ 12's std::expected).
. /etc/os-release
case ${VERSION_CODENAME:-} in
  bookworm) packages+=(clang-16 libclang-rt-16-dev) ;;
  *) packages+=(clang-19 libclang-rt-19-dev) ;;
esac
# The Plasma tests (tests/e2e/test_plasma.py): plasmashell with its system
# tray and notification server, the activity manager it waits for, kded (the
# tray's StatusNotifierWatcher), Qt's Wayland platform and the icon theme its
# panel draws; Plasma 5.27 on Debian 12, Plasma 6.3 (Qt 6, kded6) on Debian 13.
case ${VERSION_CODENAME:-} in
  bookworm) packages+=(plasma-workspace plasma-desktop kactivitymanagerd kded5 qtwayland5 breeze-icon-theme) ;;
  *) packages+=(plasma-workspace plasma-desktop kactivitymanagerd kded6 qt6-wayland breeze-icon-theme) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
