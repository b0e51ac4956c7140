"""The command line as a terminal user meets it: --version and --help answer
without a display, a session bus or a running client; an unknown option is
refused with one line and exit code 2; what a desktop passes on still starts
or reaches the client."""

import os
import subprocess

import pytest

from conftest import EXE, find_windows, is_viewable, wait_until


def run_quelm(home, *args, env=None):
    """The program run as from a terminal with nothing around it."""
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    bare.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
                 "XDG_CACHE_HOME": str(home / "cache"), "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
    bare.update(env or {})
    return subprocess.run([EXE, *args], env=bare, capture_output=True, text=True, timeout=30)


@pytest.mark.parametrize("args, code, out, err", [
    (["--version"], 0, "quelm 1.8.25\n", ""),
    (["--help"], 0, "Usage: quelm [--autostart] [quelm:LINK]\n", ""),
    (["-h"], 0, "Usage: quelm [--autostart] [quelm:LINK]\n", ""),
    (["quelm://project/abc", "--version"], 0, "quelm 1.8.25\n", ""),
    (["--bogus"], 2, "", "quelm: unknown option --bogus (see quelm --help)\n"),
    (["--autostart=1"], 2, "", "quelm: unknown option --autostart=1 (see quelm --help)\n"),
    (["-x", "--help"], 2, "", "quelm: unknown option -x (see quelm --help)\n"),
])
def test_answers_without_a_display_or_a_session_bus(tmp_path, args, code, out, err):
    done = run_quelm(tmp_path, *args)
    assert done.returncode == code, done.stderr
    assert done.stdout.startswith(out) and (out or not done.stdout), done.stdout
    assert done.stderr == err
    if args == ["--help"]:
        assert "quelm:LINK" in done.stdout and "--autostart" in done.stdout and "--version" in done.stdout


def test_what_a_desktop_passes_on_still_starts_the_client(tmp_path):
    """Not refused as options: without a display they end as a start that
    cannot open one (the failed start's code), not with the usage code."""
    for args in (["--autostart"], ["quelm://project/abc"], ["--display=:987"], ["--name", "q", "--sync"]):
        done = run_quelm(tmp_path, *args)
        assert done.returncode == 101, (args, done.returncode, done.stderr)
        assert "cannot open display" in done.stderr, (args, done.stderr)
        assert "unknown option" not in done.stderr


@pytest.mark.skipif(os.environ.get("QUELM_TEST_DESKTOP", "xvfb") != "xvfb", reason="the window seen through X11")
def test_a_running_client_is_not_reached(client_factory, page_server):
    """The running client is minimised (no tray here); a launch that reached
    it would bring "main" back, as the last, plain launch does."""
    client = client_factory().start()
    window = find_windows()[0]
    subprocess.run(["xdotool", "windowminimize", window], check=True, timeout=10)
    assert wait_until(lambda: not is_viewable(window))
    for args, code in [(["--version"], 0), (["--help"], 0), (["--bogus"], 2)]:
        done = subprocess.run([EXE, *args], env=client.env, capture_output=True, timeout=30)
        assert done.returncode == code, args
        assert (done.stdout != b"") == (code == 0), args
    assert not wait_until(lambda: is_viewable(window), timeout=3), "an answering launch brought main forward"
    assert client.launch().wait(timeout=20) == 0
    assert wait_until(lambda: is_viewable(window)), "a plain second launch reaches the client"
