"""What downloads cost the client, next to curl doing the same in one run.

    python3 bench/downloads_bounded.py --client BUILD/src/quelm

inside scripts/test-env.sh (the display, the session bus and the test CA).
The page of the HTTPS stand-in asks for the downloads; the bodies come from
tests/support/peers/http_server.py on loopback. Everything is read from
/proc or timed by the page's own script:

1. one download of SIZE_MIB (default 1024) MiB: the client UI process's
   resident set before and at its highest while the body arrives (sampled
   every 20 ms), against curl -o of the same URL (its peak resident set);
2. IN_FLIGHT (default 1000) endless downloads at once: the threads of the
   client's process tree and its UI process's resident set once all are
   connected, against curl --parallel fetching as many (curl takes at most
   300 per process, so several processes share them);
3. with those downloads in flight, the round trip of get_idle_ms and of
   plugin:app|version from the page (median and slowest of CALLS, default
   200, one after the other), against the same with nothing in flight.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support", "peers"))
from page_server import PageServer  # noqa: E402
from shell_vs_bare import end_tree, process_tree, wait_until  # noqa: E402

ORIGIN = "https://quelm.localhost:8443"
SIZE_MIB = int(os.environ.get("SIZE_MIB", "1024"))
IN_FLIGHT = int(os.environ.get("IN_FLIGHT", "1000"))
CALLS = int(os.environ.get("CALLS", "200"))
CURL_PARALLEL_MAX = 300
WAIT_S = 120


def threads(pids):
    total = 0
    for p in pids:
        try:
            total += len(os.listdir("/proc/%d/task" % p))
        except OSError:
            pass
    return total


def rss_kib(pid, field="VmRSS:"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class RssSampler:
    """The highest resident set of one process while it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


class BodyServer:
    """tests/support/peers/http_server.py on a port of its own."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(root, "tests/support/peers/http_server.py")],
                                     stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["http"]

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def requests_for(self, prefix):
        with urllib.request.urlopen(self.url("/requests"), timeout=30) as answer:
            return sum(1 for p in json.load(answer) if p.startswith(prefix))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def start_client(program, home, folder):
    config = os.path.join(home, "c")
    os.makedirs(os.path.join(config, "com.quelm.app"), exist_ok=True)
    with open(os.path.join(config, "com.quelm.app", "download-dir.txt"), "w") as f:
        f.write(folder)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/ca")
    return subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ROUND_TRIPS = """
    const times = [];
    for (let i = 0; i < %d; i++) {
      const t = performance.now();
      await %s;
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return [times[times.length >> 1], times[times.length - 1]];"""

PAGE_CALLS = {"get_idle_ms": "window.quelm.invoke('get_idle_ms', {})",
              "plugin:app|version": "window.quelm.invoke('plugin:app|version')"}


def round_trips(server, page):
    return {name: server.run(ROUND_TRIPS % (CALLS, call), page_id=page, timeout=WAIT_S)
            for name, call in PAGE_CALLS.items()}


def connected(body, count):
    """Whether the server has been asked for `count` endless bodies; asks
    ten times a second at most."""
    time.sleep(0.1)
    return body.requests_for("/drip/") >= count


def curl_one(url, folder):
    out = os.path.join(folder, "curl.bin")
    peak = os.path.join(folder, "curl.peak")
    started = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, "curl", "-s", "-o", out, url], check=True)
    seconds = time.monotonic() - started
    with open(peak) as f:
        peak_kib = int(f.read().split()[-1])
    os.remove(out)
    return seconds, peak_kib


def curl_in_flight(body, count, folder):
    """curl --parallel over `count` endless downloads: its threads and
    resident set once all are connected."""
    procs, before = [], body.requests_for("/drip/")
    for first in range(0, count, CURL_PARALLEL_MAX):
        config = os.path.join(folder, "curl-%d.cfg" % first)
        with open(config, "w") as f:
            for i in range(first, min(first + CURL_PARALLEL_MAX, count)):
                f.write('url = "%s"\noutput = "/dev/null"\n' % body.url("/drip/100000000?curl=%d" % i))
        command = ["curl", "-s", "--no-progress-meter", "--parallel", "--parallel-immediate", "--parallel-max",
                   str(CURL_PARALLEL_MAX), "-K", config]
        procs.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    try:
        wait_until(lambda: connected(body, before + count), "curl: not all connected", timeout=WAIT_S)
        time.sleep(1)
        pids = [p.pid for p in procs]
        return threads(pids), sum(rss_kib(p) for p in pids)
    finally:
        for p in procs:
            p.kill()
            p.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args = parser.parse_args()
    ca = os.environ["QUELM_TEST_CA_DIR"]
    server = PageServer(ca + "/server.crt", ca + "/server.key").start()
    body = BodyServer()
    home = tempfile.mkdtemp(prefix="bench-downloads-")
    folder = os.path.join(home, "Downloads")
    os.makedirs(folder)
    client = start_client(args.client, home, folder)
    try:
        page = server.wait_for_page(ORIGIN, timeout=WAIT_S)
        time.sleep(2)
        ui = client.pid
        idle_threads = threads(process_tree(ui))
        idle_calls = round_trips(server, page)

        # 1. One large body.
        size = SIZE_MIB * 1024 * 1024
        url = body.url("/size/%d" % size)
        before = rss_kib(ui)
        sampler = RssSampler(ui)
        started = time.monotonic()
        answer = server.run("try { await window.quelm.invoke('download_file', {url: %s, filename: 'big.bin'});"
                            " return 'ok'; } catch (e) { return String(e); }" % json.dumps(url),
                            page_id=page, timeout=600)
        client_seconds = time.monotonic() - started
        client_peak = sampler.stop()
        if answer != "ok" or os.path.getsize(os.path.join(folder, "big.bin")) != size:
            raise RuntimeError("the large download failed: %r" % (answer,))
        os.remove(os.path.join(folder, "big.bin"))
        curl_seconds, curl_peak = curl_one(url, home)

        # 2. Many endless bodies at once.
        before_flight = rss_kib(ui)
        server.run("window.__drips = Array.from({length: %d}, (_, i) => window.quelm.invoke('download_file',"
                   " {url: %s + '?n=' + i, filename: 'drip.bin'}).catch(e => String(e))); return true;"
                   % (IN_FLIGHT, json.dumps(body.url("/drip/100000000"))), page_id=page, timeout=WAIT_S)
        wait_until(lambda: connected(body, IN_FLIGHT), "client: not all downloads connected", timeout=WAIT_S)
        time.sleep(1)
        flight_threads = threads(process_tree(ui))
        flight_rss = rss_kib(ui)
        loaded_calls = round_trips(server, page)
        curl_threads, curl_rss = curl_in_flight(body, IN_FLIGHT, home)
    finally:
        end_tree(client)
        body.stop()
        server.stop()
        shutil.rmtree(home, ignore_errors=True)

    print("one download of %d MiB over loopback" % SIZE_MIB)
    print("  client: %.2f s, UI process RSS %d MiB before, highest %d MiB: rise %d MiB (goal < 64)"
          % (client_seconds, before // 1024, client_peak // 1024, (client_peak - before) // 1024))
    print("  curl -o: %.2f s, peak RSS %d MiB" % (curl_seconds, curl_peak // 1024))
    print("%d endless downloads in flight" % IN_FLIGHT)
    print("  client: %d threads in its process tree (idle: %d; goal < 100), UI process RSS %d -> %d MiB"
          % (flight_threads, idle_threads, before_flight // 1024, flight_rss // 1024))
    print("  curl --parallel (%d processes): %d threads, RSS %d MiB"
          % ((IN_FLIGHT + CURL_PARALLEL_MAX - 1) // CURL_PARALLEL_MAX, curl_threads, curl_rss // 1024))
    print("page call round trips, %d one after the other, ms (median / slowest; goal: answered within 50)" % CALLS)
    for name in PAGE_CALLS:
        idle, loaded = idle_calls[name], loaded_calls[name]
        print("  %-20s nothing in flight %.2f / %.2f, %d in flight %.2f / %.2f"
              % (name, idle[0], idle[1], IN_FLIGHT, loaded[0], loaded[1]))


if __name__ == "__main__":
    main()
