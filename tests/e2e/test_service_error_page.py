"""The client's own page when the service cannot be reached: it counts down
to the next try, tries at once on its button and on F5 or Ctrl+R, comes back
to the service once the server answers again, and tells a certificate the
client does not trust from a network that does not answer."""

import os
import subprocess
import time

import pytest

from conftest import DOMAIN, SERVICE_ORIGIN, find_windows, wait_until
from page_server import PageServer

pytestmark = pytest.mark.skipif(os.environ.get("QUELM_TEST_DESKTOP", "xvfb") != "xvfb",
                                reason="keys and screenshots through the X server")


def failed_tries(client):
    return [line for line in client.stderr_text().splitlines() if "failed to load" in line]


def screenshot(window):
    return subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], capture_output=True, timeout=30,
                          check=True).stdout


def press(window, key):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)


def test_the_page_counts_down_tries_at_once_and_comes_back(client_factory, page_server):
    page_server.stop()
    try:
        client = client_factory().start()
        # The fourth failure in a row: the next timed try is 16 s away.
        assert wait_until(lambda: "next try in 16s" in client.stderr_text(), timeout=60), client.stderr_text()
        window = find_windows(timeout=30)[0]
        time.sleep(1)
        first = screenshot(window)
        time.sleep(1.5)
        assert screenshot(window) != first, "the seconds to the next try count down"

        # The button has the focus: Enter presses it, and the try comes now.
        for key in ("Return", "F5"):
            before = len(failed_tries(client))
            started = time.time()
            press(window, key)
            assert wait_until(lambda: len(failed_tries(client)) > before, timeout=8), (key, client.stderr_text())
            assert time.time() - started < 8, key
        assert "next try in 60s" in failed_tries(client)[-1]
    finally:
        page_server.start()
    previous = page_server.newest_page(SERVICE_ORIGIN)
    started = time.time()
    press(window, "ctrl+r")
    page_server.wait_for_page(SERVICE_ORIGIN, timeout=20, newer_than=previous)
    assert time.time() - started < 20, "back at once, not after the minute's wait"
    assert find_windows() == [window]
    assert page_server.invoke("plugin:app|version", {}, origin=SERVICE_ORIGIN) == (True, "1.8.25")
    # Back on the service, the timed try is off: the page stays.
    page_id = page_server.newest_page(SERVICE_ORIGIN)
    time.sleep(3)
    assert page_server.newest_page(SERVICE_ORIGIN) == page_id


def test_a_certificate_not_trusted_is_told_apart(client_factory, page_server, tmp_path):
    """A server on the service's address whose certificate no authority of
    the system signed, as a captive portal or an intercepting proxy gives."""
    key, cert = tmp_path / "bad.key", tmp_path / "bad.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=" + DOMAIN.split(":")[0], "-addext", "subjectAltName=DNS:" + DOMAIN.split(":")[0],
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True, timeout=60)
    page_server.stop()
    impostor = PageServer(str(cert), str(key), https_port=page_server.https_port, http_port=page_server.http_port + 7)
    impostor.start()
    try:
        client = client_factory().start()
        # Now and then the engine reports the first try as cancelled (its
        # connection ended with the refused certificate): that try counts as
        # a failure like any, and the next one names the certificate.
        told = lambda: [line for line in failed_tries(client) if "certificate not trusted" in line]
        assert wait_until(told, timeout=60), client.stderr_text()
        assert all("certificate not trusted" in line or "Operation was cancelled" in line
                   for line in failed_tries(client)), failed_tries(client)
        assert impostor.requests == [], "no request went to a server the client does not trust"
    finally:
        impostor.stop()
        page_server.start()
