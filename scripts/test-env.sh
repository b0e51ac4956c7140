#!/usr/bin/env bash
# test-env.sh CMD...: runs CMD with what the integration and end-to-end tests
# need, and stops all of it afterwards:
#  - a loopback-only network namespace, so no test can reach the internet;
#  - a test certificate authority trusted by the whole process tree (bind-
#    mounted over the system bundle inside a private mount namespace);
#  - a private D-Bus session bus with no service directories;
#  - a desktop, chosen by QUELM_TEST_DESKTOP (exported to CMD as well):
#      xvfb (the default)  Xvfb with a window manager (openbox);
#      mutter-wayland      a headless GNOME compositor, Wayland only;
#      mutter-xwayland     the same with XWayland (DISPLAY is its X server);
#      gnome-shell         a headless GNOME Shell, Wayland only, with its
#                          notification server; it has a private system bus
#                          ($DBUS_SYSTEM_BUS_ADDRESS), no systemd (/run/systemd
#                          hidden), runs in unsafe mode so tests may call
#                          org.gnome.Shell.Eval, and finds desktop entries in
#                          $QUELM_TEST_SHELL_APPS as in an applications folder.
#    mutter and the shell run on the private bus with a virtual monitor and
#    software rendering, and end with CMD; tests inject input through
#    org.gnome.Mutter.RemoteDesktop (tests/support/peers/remote_desktop.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QUELM_TEST_DESKTOP=${QUELM_TEST_DESKTOP:-xvfb}
case $QUELM_TEST_DESKTOP in
  xvfb | mutter-wayland | mutter-xwayland | gnome-shell) ;;
  *) echo "test-env.sh: unknown QUELM_TEST_DESKTOP '$QUELM_TEST_DESKTOP'" >&2; exit 2 ;;
esac

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

# wait_started NAME PID LOG READY: waits until the command READY succeeds,
# up to 120 s (a loaded machine starts a compositor slowly) and while PID
# lives; otherwise shows LOG and fails.
wait_started() {
  local name=$1 pid=$2 log=$3 ready=$4
  for _ in $(seq 1200); do
    "$ready" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$ready" && return 0
  echo "test-env.sh: $name did not start:" >&2
  cat "$log" >&2
  exit 1
}

# Inside the private session bus: a system bus of its own, GNOME Shell and
# its notification helper, then CMD; all of it stops with CMD.
if [[ "${QUELM_TEST_ENV_STAGE:-}" == gnome-shell ]]; then
  unset QUELM_TEST_ENV_STAGE
  pids=()
  trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
  dbus-daemon --config-file="$root/tests/support/session-bus.conf" --address="unix:path=$XDG_RUNTIME_DIR/system-bus" \
    --nofork >"$XDG_RUNTIME_DIR/system-bus.log" 2>&1 &
  pids+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus
  # The shell's extension that puts it in unsafe mode, named by a session
  # mode of its own (a mode may enable extensions; settings live in memory).
  shell_data=$XDG_RUNTIME_DIR/shell-data
  export QUELM_TEST_SHELL_APPS=$shell_data/applications
  mkdir -p "$QUELM_TEST_SHELL_APPS" "$shell_data/gnome-shell/modes" "$shell_data/gnome-shell/extensions"
  # The shell loads old-style extensions up to 44 and ES modules from 45 on.
  shell_major=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
  extension_form=shell-45
  ((${shell_major:-0} < 45)) && extension_form=shell-43
  cp -r "$root/tests/support/gnome-shell/$extension_form/unsafe-mode@tests.quelm" "$shell_data/gnome-shell/extensions/"
  cp "$root/tests/support/gnome-shell/quelm-tests.json" "$shell_data/gnome-shell/modes/"
  log=$XDG_RUNTIME_DIR/gnome-shell.log
  XDG_DATA_DIRS=$shell_data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share} \
    gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display=quelm-wayland \
    --mode=quelm-tests >"$log" 2>&1 &
  shell_pid=$!
  pids+=($shell_pid)
  shell_ready() {
    [[ -S $XDG_RUNTIME_DIR/quelm-wayland ]] && has_owner org.gnome.Shell && has_owner org.gnome.Mutter.RemoteDesktop &&
      gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \
        'Main.layoutManager._startingUp === false && global.context.unsafe_mode' 2>/dev/null | grep -q "(true, 'true')"
  }
  wait_started gnome-shell $shell_pid "$log" shell_ready
  # A user's desktop as it is once the session has started: no overview, and
  # no banner (the shell warns a root session with one).
  shell_eval() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>/dev/null
  }
  shell_eval 'Main.overview.hide(); Main.messageTray.getSources().forEach(s => s.destroy())' >/dev/null
  for _ in $(seq 600); do
    shell_eval 'Main.overview.visible || Main.messageTray.getSources().length > 0' | grep -q "(true, 'false')" && break
    sleep 0.1
  done
  # The shell's freedesktop notification server, which the bus would start;
  # a script before GNOME 45, an ES module (gjs -m) from 45 on.
  notifications=/usr/share/gnome-shell/org.gnome.Shell.Notifications
  gjs_module=()
  grep -q '^import ' "$notifications" && gjs_module=(-m)
  gjs "${gjs_module[@]}" "$notifications" >"$XDG_RUNTIME_DIR/shell-notifications.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    has_owner org.freedesktop.Notifications && break
    sleep 0.1
  done
  export WAYLAND_DISPLAY=quelm-wayland
  rc=0
  "$@" || rc=$?
  exit $rc
fi

# Inside the private bus: mutter, then CMD with WAYLAND_DISPLAY (and, with
# XWayland, DISPLAY) set; mutter stops with CMD.
if [[ "${QUELM_TEST_ENV_STAGE:-}" == mutter ]]; then
  unset QUELM_TEST_ENV_STAGE
  x11=(--no-x11)
  [[ $QUELM_TEST_DESKTOP == mutter-xwayland ]] && x11=()
  log=$XDG_RUNTIME_DIR/mutter.log
  mutter --headless --wayland "${x11[@]}" --virtual-monitor 1280x800 --wayland-display=quelm-wayland \
    >"$log" 2>&1 &
  mutter_pid=$!
  trap 'kill $mutter_pid 2>/dev/null || true; wait $mutter_pid 2>/dev/null || true' EXIT
  ready() {
    [[ -S $XDG_RUNTIME_DIR/quelm-wayland ]] && has_owner org.gnome.Mutter.RemoteDesktop || return 1
    # Xwayland is up once mutter names its display.
    [[ ${#x11[@]} == 1 ]] || grep -q 'Using public X11 display' "$log"
  }
  wait_started mutter $mutter_pid "$log" ready
  export WAYLAND_DISPLAY=quelm-wayland
  if [[ ${#x11[@]} == 0 ]]; then
    DISPLAY=$(grep -o 'Using public X11 display :[0-9]*' "$log" | grep -o ':[0-9]*$')
    export DISPLAY
    # mutter's Xwayland admits the clients holding its cookie.
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)
    export XAUTHORITY
  fi
  rc=0
  "$@" || rc=$?
  exit $rc
fi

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

if [[ $QUELM_TEST_DESKTOP == mutter-* || $QUELM_TEST_DESKTOP == gnome-shell ]]; then
  unset DISPLAY WAYLAND_DISPLAY
  # No dconf daemon on the private bus: settings live in memory.
  export GSETTINGS_BACKEND=memory
  trap 'rm -rf "$run_dir"' EXIT
  stage=mutter
  if [[ $QUELM_TEST_DESKTOP == gnome-shell ]]; then
    stage=gnome-shell
    # Without systemd's folder the shell does not look for a systemd session.
    [[ -d /run/systemd ]] && mount -t tmpfs tmpfs /run/systemd
  fi
  rc=0
  QUELM_TEST_ENV_STAGE=$stage dbus-run-session --config-file="$root/tests/support/session-bus.conf" -- "$0" "$@" || rc=$?
  exit $rc
fi
# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run_dir"' EXIT
# On a loaded machine the server and the window manager may take many
# seconds to come up; a run without either would fail in confusing ways.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1200); do
    "$@" && return 0
    sleep 0.1
  done
  echo "test-env.sh: $what did not start within 120 s" >&2
  cat "$run_dir"/*.log >&2 2>/dev/null || true
  exit 1
}
wait_for Xvfb test -s "$run_dir/display"
display=:$(head -n1 "$run_dir/display")
export DISPLAY=$display
display_answers() { xdpyinfo >/dev/null 2>&1; }
wm_runs() { kill -0 $wm_pid 2>/dev/null && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for "the X display $display" display_answers
# openbox now and then exits at once on a fresh Xvfb (seen on Debian 13): one
# that died before it ran is started again, up to three times in all.
wm_starts=0
start_openbox() {
  wm_starts=$((wm_starts + 1))
  openbox --sm-disable >>"$run_dir/openbox.log" 2>&1 &
  wm_pid=$!
}
wm_up() {
  wm_runs && return 0
  if ! kill -0 $wm_pid 2>/dev/null && ((wm_starts < 3)); then
    echo "test-env.sh: openbox exited before it ran; starting it again" >>"$run_dir/openbox.log"
    start_openbox
  fi
  return 1
}
start_openbox
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run_dir"' EXIT
wait_for openbox wm_up

dbus-run-session --config-file="$root/tests/support/session-bus.conf" -- "$@"
