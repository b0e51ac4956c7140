"""Start-up, memory and page-call round trip of the client against a bare
WebKitGTK program, in one run. Run through bench/shell_vs_bare.sh."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support", "peers"))
from page_server import PageServer  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
RUNS = int(os.environ.get("RUNS", "5"))
ORIGIN = "https://quelm.localhost:8443"
ca = os.environ["QUELM_TEST_CA_DIR"]
server = PageServer(ca + "/server.crt", ca + "/server.key").start()


def pss_of_tree(pid):
    """PSS and RSS (kB) of a process and all its descendants."""
    pids, frontier = [pid], [pid]
    while frontier:
        children = []
        for p in frontier:
            try:
                with open("/proc/%d/task/%d/children" % (p, p)) as f:
                    children += [int(c) for c in f.read().split()]
            except OSError:
                pass
        pids += children
        frontier = children
    pss = rss = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def run_once(kind):
    home = tempfile.mkdtemp(prefix="bench-home-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/c", XDG_DATA_HOME=home + "/d",
               XDG_CACHE_HOME=home + "/ca", BARE_NO_ACCELERATION="1")
    previous = server.newest_page(ORIGIN)
    before = len(server.requests)
    cmd = [BUILD + "/quelm"] if kind == "client" else [BUILD + "/bare_webview", ORIGIN + "/"]
    started = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The first request for "/" at the service: the start page has loaded
        # and sent the window on (the bare program goes there directly).
        while not any(r[2] == "/" for r in server.requests[before:]):
            if time.monotonic() - started > 30:
                raise TimeoutError(kind)
            time.sleep(0.002)
        to_service = time.monotonic() - started
        page = server.wait_for_page(ORIGIN, timeout=30, newer_than=previous)
        to_page = time.monotonic() - started
        time.sleep(5)
        pss, rss = pss_of_tree(proc.pid)
        call = ("window.quelm.invoke('get_idle_ms', {})" if kind == "client"
                else "window.webkit.messageHandlers.bare.postMessage('x')")
        sequential = server.run("""
            // The page's clock is coarse: time batches, take the median batch.
            const batches = [];
            for (let b = 0; b < 20; b++) {
              const t = performance.now();
              for (let i = 0; i < 200; i++) await %s;
              batches.push((performance.now() - t) / 200);
            }
            batches.sort((a, b) => a - b);
            const median = batches[10];
            return { median_us: median * 1000, per_s: 1000 / median };""" % call,
                                page_id=page, timeout=120)
        parallel = server.run("""
            const t = performance.now();
            await Promise.all(Array.from({ length: 10000 }, () => %s));
            return 10000 / ((performance.now() - t) / 1000);""" % call, page_id=page, timeout=120)
        return {"to_service_s": to_service, "to_page_s": to_page, "pss_mb": pss / 1024, "rss_mb": rss / 1024,
                "median_us": sequential["median_us"], "sequential_per_s": sequential["per_s"],
                "parallel_per_s": parallel}
    finally:
        proc.kill()
        proc.wait()


results = {"client": [], "bare": []}
for _ in range(RUNS):
    for kind in ("bare", "client"):
        results[kind].append(run_once(kind))

print("%-18s %12s %12s %8s" % ("median of %d runs" % RUNS, "bare", "client", "ratio"))
for key in ["to_service_s", "to_page_s", "pss_mb", "rss_mb", "median_us", "sequential_per_s", "parallel_per_s"]:
    bare = statistics.median(r[key] for r in results["bare"])
    client = statistics.median(r[key] for r in results["client"])
    print("%-18s %12.3f %12.3f %8.2f" % (key, bare, client, client / bare if bare else float("nan")))
server.stop()
