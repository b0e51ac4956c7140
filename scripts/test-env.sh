#!/usr/bin/env bash
# test-env.sh CMD...: runs CMD with what the integration and end-to-end tests
# need, and stops all of it afterwards:
#  - a loopback-only network namespace, so no test can reach the internet;
#  - a test certificate authority trusted by the whole process tree (bind-
#    mounted over the system bundle inside a private mount namespace);
#  - Xvfb with a window manager (openbox), and a private D-Bus session bus
#    with no service directories.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${QUELM_TEST_ENV_INNER:-}" != 1 ]]; then
  ca_dir=$(mktemp -d /tmp/quelm-test-ca.XXXXXX)
  "$root/tests/support/make-test-ca.sh" "$ca_dir"
  export QUELM_TEST_CA_DIR=$ca_dir
  rc=0
  QUELM_TEST_ENV_INNER=1 unshare --mount --net --propagation private -- "$0" "$@" || rc=$?
  rm -rf "$ca_dir"
  exit $rc
fi

ip link set lo up
ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
mount --bind "$QUELM_TEST_CA_DIR/bundle.crt" /etc/ssl/certs/ca-certificates.crt

run_dir=$(mktemp -d /tmp/quelm-test-run.XXXXXX)
chmod 700 "$run_dir"
export XDG_RUNTIME_DIR=$run_dir
export NO_AT_BRIDGE=1
export GTK_A11Y=none

# A private X socket folder: clients that connect through the socket file
# (python-xlib) must reach this run's server, not another run's.
# The folder only exists where an X server ran before.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run_dir"' EXIT
for _ in $(seq 100); do
  [[ -s "$run_dir/display" ]] && break
  sleep 0.1
done
display=:$(head -n1 "$run_dir/display")
export DISPLAY=$display
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
openbox --sm-disable >"$run_dir/openbox.log" 2>&1 &
wm_pid=$!
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run_dir"' EXIT
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

dbus-run-session --config-file="$root/tests/support/session-bus.conf" -- "$@"
