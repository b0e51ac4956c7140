#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test:
# unit tests (also under ASan/UBSan), integration tests and end-to-end tests
# of the real client inside a private display, bus and loopback-only network.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
python3 tools/check-layers.py
python3 tools/check-no-sync-calls.py

test_domain=quelm.localhost:8443
scripts/build.sh build
scripts/build.sh build-asan -DQUELM_SANITIZE=ON -DQUELM_BUILD_APP=OFF -DQUELM_BUILD_BENCHMARKS=OFF
scripts/build.sh build-tsan -DQUELM_TSAN=ON -DQUELM_BUILD_APP=OFF -DQUELM_BUILD_BENCHMARKS=OFF
scripts/build.sh build-e2e -DQUELM_SERVICE_DOMAIN=$test_domain -DQUELM_BUILD_BENCHMARKS=OFF

status=0
echo "== unit tests"
ctest --test-dir build -L unit --output-on-failure -j "$(nproc)" || status=1
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$(nproc)" || status=1
echo "== unit tests under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L unit --output-on-failure -j "$(nproc)" || status=1
if command -v clang-19 >/dev/null || command -v clang-16 >/dev/null; then
  echo "== fuzz targets of the parsers, 20 s each"
  fuzz/run.sh 20 || status=1
fi
echo "== integration and end-to-end tests"
scripts/test-env.sh ctest --test-dir build-e2e -L 'integration|e2e' --output-on-failure || status=1
echo "== the session's idle time on a headless GNOME compositor, Wayland only and with XWayland"
for desktop in mutter-wayland mutter-xwayland; do
  QUELM_TEST_DESKTOP=$desktop scripts/test-env.sh ctest --test-dir build-e2e -L 'integration|e2e' --output-on-failure \
    -R 'SessionIdleClock|MutterIdleClock|e2e\.test_idle|e2e\.test_wayland_desktop|InstanceSocket|GtkClipboardTest\.OnWayland|FolderPickerPortal|LauncherEntry' || status=1
done
echo "== toasts, quit and the idle time on a headless GNOME Shell"
# The shell's banners, pointer and window mapping run on its own clock: on a
# loaded machine a click now and then misses, so a failed run is tried again
# (up to three runs); a fault of the client fails them all.
QUELM_TEST_DESKTOP=gnome-shell scripts/test-env.sh ctest --test-dir build-e2e -L 'integration|e2e' --output-on-failure \
  --repeat until-pass:3 -R 'e2e\.test_gnome_shell|e2e\.test_idle' || status=1
echo "== the tray, toasts, idle time and close to the tray in a headless KDE Plasma session"
# The tests start Plasma (KWin, kded, plasmashell) themselves, once for all of them.
QUELM_TEST_PLASMA=1 scripts/test-env.sh ctest --test-dir build-e2e -L e2e --output-on-failure \
  -R 'e2e\.test_plasma' || status=1
exit $status
