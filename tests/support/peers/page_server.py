"""A stand-in of the service's web application for end-to-end tests.

It serves, over HTTPS with the test CA's server certificate (and over plain
HTTP on a second port), a page that records every event the client sends
and runs JavaScript that the test hands it through a long-poll channel:

    server = PageServer(cert, key); server.start()
    result = server.run("return await window.quelm.invoke('get_idle_ms', {})")

Every page identifies itself by its origin; `run` targets the newest page of
the given origin. All waits are bounded.
"""

import json
import queue
import select
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>stand-in</title></head>
<body>
<h1 id="where"></h1>
<script>
(() => {
  const origin = location.origin;
  const pageId = Math.random().toString(36).slice(2);
  window.__events = [];
  window.__keys = [];
  document.getElementById('where').textContent = location.href;
  document.addEventListener('keydown', (e) => window.__keys.push(e.key));
  const names = __EVENT_NAMES__;
  if (window.quelm) for (const name of names) window.quelm.listen(name, (payload) => window.__events.push({ name, payload }));
  const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body) });
  post('/__driver/hello', { pageId, href: location.href, hasBridge: !!window.quelm });
  const loop = async () => {
    for (;;) {
      let job;
      try {
        const response = await fetch('/__driver/next?page=' + pageId);
        if (response.status === 204) continue;
        job = await response.json();
      } catch (_) { await new Promise(r => setTimeout(r, 200)); continue; }
      let answer;
      try {
        const fn = new (Object.getPrototypeOf(async function () {}).constructor)(job.code);
        answer = { ok: true, value: await fn() };
      } catch (error) {
        answer = { ok: false, error: (error && error.message !== undefined) ? String(error.message) : String(error) };
      }
      try { await post('/__driver/result', { id: job.id, answer }); } catch (_) {}
    }
  };
  loop();
})();
</script>
__EXTRA__
</body></html>
"""

EVENT_NAMES = ["quelm-native-shortcut", "pc-user-active", "tray-clicked", "presence-clear-requested",
               "deep-link", "transcode-progress"]


class _Server(ThreadingHTTPServer):
    # A loaded machine accepts slowly: media requests, long polls and page
    # loads arrive together and must wait in the queue, not be refused.
    request_queue_size = 128


class PageServer:
    def __init__(self, cert=None, key=None, https_port=8443, http_port=8080, host="127.0.0.1"):
        self.cert, self.key = cert, key
        self.https_port, self.http_port, self.host = https_port, http_port, host
        self._pages = {}          # origin -> list of page ids (newest last)
        self._hrefs = {}          # page id -> href
        self._jobs = {}           # page id -> Queue of jobs
        self._results = {}        # job id -> answer
        self._cond = threading.Condition()
        self._next_job = 1
        self.extra_html = {}      # path -> extra html to put in the page
        self.routes = {}          # path -> (status, content type, bytes[, extra headers]) for plain files
        self.cut_short = set()    # paths of routes whose answer ends the connection halfway through
        self.redirects = {}       # path -> URL a 302 answer sends the browser to
        self.requests = []        # (method, host, path) of every request
        self.form_posts = []      # (host, path, body text) of every form sent to a page
        self._servers = []

    # --- test side -------------------------------------------------------
    def start(self):
        handler = self._make_handler()
        if self.cert:
            httpsd = _Server((self.host, self.https_port), handler)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert, self.key)
            httpsd.socket = context.wrap_socket(httpsd.socket, server_side=True)
            self._servers.append(httpsd)
        httpd = _Server((self.host, self.http_port), handler)
        self._servers.append(httpd)
        for server in self._servers:
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        """Stops serving; start() serves again on the same ports."""
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers = []

    def wait_for_page(self, origin, timeout=20, newer_than=None, href=None):
        """Waits until a page of this origin (at `href`, when given) has
        said hello; returns its id."""
        deadline = time.time() + timeout
        with self._cond:
            while time.time() < deadline:
                pages = [p for p in self._pages.get(origin, []) if href is None or self._hrefs.get(p) == href]
                if pages and pages[-1] != newer_than:
                    return pages[-1]
                self._cond.wait(timeout=0.2)
        raise TimeoutError("no page of %s connected within %ss" % (origin, timeout))

    def newest_page(self, origin):
        with self._cond:
            pages = self._pages.get(origin, [])
            return pages[-1] if pages else None

    def href(self, page_id):
        return self._hrefs.get(page_id)

    def run(self, code, origin=None, page_id=None, timeout=20):
        """Runs the body of an async function in the page; returns its value
        or raises PageError with the rejection text."""
        if page_id is None:
            page_id = self.newest_page(origin) or self.wait_for_page(origin, timeout)
        with self._cond:
            job_id = self._next_job
            self._next_job += 1
            self._jobs.setdefault(page_id, queue.Queue()).put({"id": job_id, "code": code})
            deadline = time.time() + timeout
            while job_id not in self._results:
                remaining = deadline - time.time()
                if remaining <= 0:
                    raise TimeoutError("page did not answer: " + code[:80])
                self._cond.wait(timeout=min(remaining, 0.2))
            answer = self._results.pop(job_id)
        if answer["ok"]:
            return answer.get("value")
        raise PageError(answer.get("error"))

    def invoke(self, command, args=None, origin=None, timeout=20):
        """Calls a client command from the page; returns (ok, value)."""
        code = ("try { return { ok: true, value: await window.quelm.invoke(%s, %s) }; }"
                " catch (e) { return { ok: false, value: e }; }") % (json.dumps(command), json.dumps(args if args is not None else {}))
        result = self.run(code, origin=origin, timeout=timeout)
        return result["ok"], result["value"]

    def events(self, origin, name=None):
        events = self.run("return window.__events", origin=origin)
        return [e for e in events if name is None or e["name"] == name]

    def wait_for_event(self, origin, name, count=1, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.events(origin, name)
            if len(found) >= count:
                return found
            time.sleep(0.1)
        raise TimeoutError("event %s x%d did not arrive" % (name, count))

    # --- server side -----------------------------------------------------
    def _make_handler(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _origin(self):
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                return "%s://%s" % (scheme, self.headers.get("Host", ""))

            def _send(self, status, content_type, body, extra_headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra_headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _peer_gone(self):
                # A page waiting for a job sends nothing more: a readable
                # socket means it closed.
                readable, _, _ = select.select([self.connection], [], [], 0)
                return bool(readable)

            def _send_cut_short(self, status, content_type, body, extra_headers):
                # Promises twice the body, sends it, and goes: a transfer
                # that fails on the way.
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(2 * len(body)))
                for name, value in extra_headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True

            def do_GET(self):
                server.requests.append(("GET", self.headers.get("Host", ""), self.path))
                self._answer()

            def _answer(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/__driver/next":
                    page = urllib.parse.parse_qs(parsed.query).get("page", [""])[0]
                    jobs = server._jobs.setdefault(page, queue.Queue())
                    try:
                        job = jobs.get(timeout=5)
                    except queue.Empty:
                        return self._send(204, "text/plain", b"")
                    # A navigation of the page (one that becomes a download
                    # too) aborts its long poll: the job waits for the next.
                    try:
                        if self._peer_gone():
                            raise ConnectionError("the page went")
                        return self._send(200, "application/json", json.dumps(job).encode())
                    except (OSError, ssl.SSLError):
                        jobs.put(job)
                        self.close_connection = True
                        return None
                if parsed.path in server.redirects:
                    return self._send(302, "text/plain", b"", [("Location", server.redirects[parsed.path])])
                if parsed.path in server.routes:
                    status, content_type, body, *extra = server.routes[parsed.path]
                    headers = list(extra[0]) if extra else []
                    if parsed.path in server.cut_short:
                        return self._send_cut_short(status, content_type, body, headers)
                    return self._send(status, content_type, body, headers)
                if parsed.path.startswith("/__"):
                    return self._send(404, "text/plain", b"not found")
                extra = server.extra_html.get(parsed.path, "")
                html = PAGE.replace("__EVENT_NAMES__", json.dumps(EVENT_NAMES)).replace("__EXTRA__", extra)
                return self._send(200, "text/html; charset=utf-8", html.encode())

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length)
                parsed = urllib.parse.urlsplit(self.path)
                server.requests.append(("POST", self.headers.get("Host", ""), self.path))
                if not parsed.path.startswith("/__driver/"):
                    # A form sent to a page: kept for the test, answered with the page.
                    with server._cond:
                        server.form_posts.append((self.headers.get("Host", ""), parsed.path,
                                                  raw.decode("utf-8", "replace")))
                    return self._answer()
                body = json.loads(raw or b"{}")
                with server._cond:
                    if parsed.path == "/__driver/hello":
                        server._pages.setdefault(self._origin(), []).append(body["pageId"])
                        server._hrefs[body["pageId"]] = body["href"]
                        server._hello = body
                    elif parsed.path == "/__driver/result":
                        server._results[body["id"]] = body["answer"]
                    server._cond.notify_all()
                return self._send(200, "application/json", b"{}")

        return Handler


class PageError(Exception):
    pass
