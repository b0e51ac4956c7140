"""The client against the bare web view, in one alternating series.

Both programs load the same HTTPS stand-in page on 127.0.0.1 (about 330 KB of
script and style), pinned to the same cores, bare and client taking turns in
each round. Everything is measured from the page or from /proc, never from
inside the client: the page's own script times its calls and sends the
figures back over loopback HTTP.

    python3 bench/shell_vs_bare.py --client BUILD/quelm --bare BUILD/bare_webview

inside scripts/test-env.sh (the display, the session bus and the test CA).
Environment: ROUNDS (default 5), PIN_CPUS (cores for the programs, default
"2,3"; empty to not pin), SERVER_CPU (the stand-in's core, default "1"),
IDLE_S (the idle window, default 5).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support", "peers"))
from page_server import PageServer  # noqa: E402

ORIGIN = "https://quelm.localhost:8443"
ROUNDS = int(os.environ.get("ROUNDS", "5"))
PIN_CPUS = os.environ.get("PIN_CPUS", "2,3")
SERVER_CPU = os.environ.get("SERVER_CPU", "1")
IDLE_S = float(os.environ.get("IDLE_S", "5"))
# "1": the bare program's web process runs in WebKit's sandbox too, as the client's does.
BARE_SANDBOX = os.environ.get("BARE_SANDBOX", "0") == "1"
WAIT_S = 30


def bench_script():
    """About 250 KB of script that the page parses and partly runs, like a
    bundled web application does at its start."""
    parts = ["(() => { const table = [];"]
    for i in range(2600):
        parts.append("function f%d(a, b) { const s = 'q%d' + a; return s.length * %d + (b || 0); }"
                     " table.push(f%d);" % (i, i, i, i))
    parts.append("let x = 0; for (const f of table) x += f(x & 7, 1); window.__benchSum = x; })();")
    return "\n".join(parts).encode()


def bench_style():
    """About 80 KB of style rules."""
    rules = [".c%d { margin: %dpx; padding: %dpx %dpx; color: #%06x; border: 1px solid #%06x; }"
             % (i, i % 9, i % 5, i % 7, (i * 7919) & 0xFFFFFF, (i * 104729) & 0xFFFFFF) for i in range(900)]
    return "\n".join(rules).encode()


LOAD_REPORT = ('<link rel="stylesheet" href="/bench/app.css"><script src="/bench/app.js"></script>'
               '<script>addEventListener("load", () => fetch("/__bench/loaded?at=" + Date.now()));</script>')

CALLS = {
    "client": {"version": "window.quelm.invoke('plugin:app|version')",
               "idle": "window.quelm.invoke('get_idle_ms', {})"},
    "bare": {"version": "window.webkit.messageHandlers.bare.postMessage('x')",
             "idle": "window.webkit.messageHandlers.bare.postMessage('x')"},
}

SEQUENTIAL = """
    // The page's clock is coarse: time batches, take the median batch.
    const batches = [];
    for (let b = 0; b < 20; b++) {
      const t = performance.now();
      for (let i = 0; i < 200; i++) await %s;
      batches.push((performance.now() - t) / 200);
    }
    batches.sort((a, b) => a - b);
    return batches[10] * 1000;"""

IN_FLIGHT = """
    const rates = [];
    for (let r = 0; r < 5; r++) {
      const t = performance.now();
      await Promise.all(Array.from({ length: 1000 }, () => %s));
      rates.push(1000 / ((performance.now() - t) / 1000));
    }
    rates.sort((a, b) => a - b);
    return rates[2];"""


def process_tree(pid):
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
    return pids


def uss_kb(pids):
    """Pages that each process holds alone, added up over the tree."""
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith(("Private_Clean:", "Private_Dirty:", "Private_Hugetlb:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ns(pids):
    """Time on a CPU of every thread of the tree, from the scheduler's
    nanosecond counters."""
    total = 0
    for p in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (p, t)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


def loaded_at(server, since):
    for method, host, path in server.requests[since:]:
        parsed = urllib.parse.urlsplit(path)
        if parsed.path == "/__bench/loaded":
            return int(urllib.parse.parse_qs(parsed.query)["at"][0]) / 1000.0
    return None


def first_service_request(server, since):
    return any(r[2] == "/" for r in server.requests[since:])


def wait_until(condition, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.002)


def end_tree(proc):
    pids = process_tree(proc.pid)
    proc.kill()
    proc.wait()
    # The web processes end with their UI process; the next run must not
    # share the cores with them.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in pids[1:]):
        time.sleep(0.02)


def run_once(server, kind, program, home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/c", XDG_DATA_HOME=home + "/d",
               XDG_CACHE_HOME=home + "/ca", BARE_NO_ACCELERATION="1")
    if kind == "bare" and BARE_SANDBOX:
        env["BARE_SANDBOX"] = "1"
    cmd = [program] if kind == "client" else [program, ORIGIN + "/"]
    if PIN_CPUS and shutil.which("taskset"):
        cmd = ["taskset", "-c", PIN_CPUS] + cmd
    previous = server.newest_page(ORIGIN)
    before = len(server.requests)
    exec_at = time.time()
    started = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: first_service_request(server, before), kind + ": no request for the service page")
        to_request = time.monotonic() - started
        load = wait_until(lambda: loaded_at(server, before), kind + ": no load event")
        page = server.wait_for_page(ORIGIN, timeout=WAIT_S, newer_than=previous)
        time.sleep(2)
        pids = process_tree(proc.pid)
        cpu_before = cpu_ns(pids)
        time.sleep(IDLE_S)
        idle_cpu = (cpu_ns(pids) - cpu_before) / 1e9 / IDLE_S * 100
        uss = uss_kb(process_tree(proc.pid))
        calls = CALLS[kind]
        figures = {
            "exec_to_request_ms": to_request * 1000,
            "exec_to_load_ms": (load - exec_at) * 1000,
            "uss_mb": uss / 1024,
            "idle_cpu_pct": idle_cpu,
            "round_trip_us": server.run(SEQUENTIAL % calls["version"], page_id=page, timeout=120),
            "in_flight_per_s": server.run(IN_FLIGHT % calls["version"], page_id=page, timeout=120),
            "in_flight_idle_per_s": server.run(IN_FLIGHT % calls["idle"], page_id=page, timeout=120),
        }
        return figures
    finally:
        end_tree(proc)


# (figure, what it is, goal as (comparison, ratio) or None)
FIGURES = [
    ("round_trip_us", "page call round trip, sequential (plugin:app|version), us", ("<=", 1.15)),
    ("in_flight_per_s", "calls in flight (1,000 at once), calls/s", (">=", 0.90)),
    ("in_flight_idle_per_s", "calls in flight, get_idle_ms (bare: its one handler), calls/s", (">=", 0.90)),
    ("exec_to_load_ms", "exec -> service page load event, ms", ("<=", 1.10)),
    ("exec_to_request_ms", "exec -> first request for the service page, ms", None),
    ("uss_mb", "USS of the process tree, MB", ("<=", 1.05)),
    ("idle_cpu_pct", "idle CPU of the process tree, % of one core", ("<=", 1.05)),
]


def report(results):
    print()
    print("medians of %d alternating rounds; ratio = median of the rounds' client/bare" % len(results["bare"]))
    print("%-62s %10s %10s %7s %8s" % ("", "bare", "client", "ratio", "goal"))
    for key, label, goal in FIGURES:
        bare = [r[key] for r in results["bare"]]
        client = [r[key] for r in results["client"]]
        ratios = [c / b for c, b in zip(client, bare) if b]
        ratio = statistics.median(ratios) if ratios else float("nan")
        verdict = ""
        if goal:
            comparison, limit = goal
            met = ratio <= limit if comparison == "<=" else ratio >= limit
            verdict = "%s %.2f %s" % (comparison, limit, "met" if met else "MISSED")
        print("%-62s %10.2f %10.2f %7.2f  %s" % (label, statistics.median(bare), statistics.median(client), ratio,
                                                 verdict))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--bare", required=True)
    args = parser.parse_args()
    if SERVER_CPU and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {int(SERVER_CPU)})
    ca = os.environ["QUELM_TEST_CA_DIR"]
    server = PageServer(ca + "/server.crt", ca + "/server.key")
    server.routes["/bench/app.js"] = (200, "text/javascript", bench_script())
    server.routes["/bench/app.css"] = (200, "text/css", bench_style())
    server.routes["/__bench/loaded"] = (204, "text/plain", b"")
    server.extra_html["/"] = LOAD_REPORT
    server.start()
    size = len(server.routes["/bench/app.js"][2]) + len(server.routes["/bench/app.css"][2])
    print("stand-in page: %d KB of script and style; programs on cores %s; bare web process %s" %
          (size // 1024, PIN_CPUS or "any", "sandboxed" if BARE_SANDBOX else "unsandboxed"))
    # One profile for each program across the rounds, as a user's is across
    # starts; the untimed first run of each fills it.
    homes = {kind: tempfile.mkdtemp(prefix="bench-%s-" % kind) for kind in ("bare", "client")}
    programs = {"client": args.client, "bare": args.bare}
    try:
        for kind in ("bare", "client"):
            run_once(server, kind, programs[kind], homes[kind])
        results = {"bare": [], "client": []}
        for round_number in range(ROUNDS):
            order = ("bare", "client") if round_number % 2 == 0 else ("client", "bare")
            for kind in order:
                figures = run_once(server, kind, programs[kind], homes[kind])
                results[kind].append(figures)
                print("round %d %-6s " % (round_number + 1, kind) +
                      " ".join("%s=%.1f" % (key, value) for key, value in figures.items()), flush=True)
        report(results)
    finally:
        server.stop()
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
