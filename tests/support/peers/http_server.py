#!/usr/bin/python3
"""A local HTTP and HTTPS server for the download tests, on 127.0.0.1 only.

Prints one JSON line {"http": PORT, "https": PORT} once both listen (https is
null without $QUELM_TEST_CA_DIR/server.{crt,key}) and serves until killed:

  /size/N            N bytes of the pattern byte(i) = i % 251
  /status/CODE       that status; a short body except for 204 and 304
  /redirect/N        N redirects in a row, then 200 "arrived"
  /redirect-to?to=U  one redirect to U (file:, ftp:, anything)
  /text/WORDS        200 with WORDS as the body
  /slow/N            N pattern bytes in 16 KiB pieces, 50 ms apart
  /cut/N             announces N pattern bytes, sends half, closes
  /drip/N            announces N pattern bytes, sends one every 0.5 s
  /headers           the request's headers as a JSON object
  /requests          the paths asked for so far, as a JSON array

A third port, "untrusted", speaks HTTPS with a self-signed certificate that
no one trusts (null when openssl is missing).
"""
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PERIOD = 251
BLOCK = bytes(i % PERIOD for i in range(PERIOD)) * 4096  # about 1 MiB, whole periods

requests_seen = []
requests_lock = threading.Lock()


def pattern(n):
    """The first n pattern bytes, block by block."""
    while n > 0:
        piece = BLOCK[: min(n, len(BLOCK))]
        n -= len(piece)
        yield piece


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_pattern(self, n, delay=0.0, cut=False):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        to_send = n // 2 if cut else n
        piece_size = 16 * 1024 if delay else len(BLOCK)
        for block in pattern(to_send):
            for start in range(0, len(block), piece_size):
                self.wfile.write(block[start:start + piece_size])
                if delay:
                    self.wfile.flush()
                    time.sleep(delay)
        if cut:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True

    def send_drip(self, n):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        for i in range(n):
            self.wfile.write(bytes([i % PERIOD]))
            self.wfile.flush()
            time.sleep(0.5)

    def redirect(self, location, status=302):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        with requests_lock:
            requests_seen.append(self.path)
        try:
            kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
            if kind == "size":
                self.send_pattern(int(arg))
            elif kind == "status":
                code = int(arg)
                if code in (204, 304):
                    self.send_response(code)
                    self.end_headers()
                else:
                    self.send_body(code, f"status {code}".encode())
            elif kind == "redirect":
                left = int(arg)
                if left > 0:
                    self.redirect(f"/redirect/{left - 1}")
                else:
                    self.send_body(200, b"arrived")
            elif kind == "redirect-to":
                self.redirect(urllib.parse.parse_qs(url.query)["to"][0])
            elif kind == "text":
                self.send_body(200, urllib.parse.unquote("/".join(parts[1:])).encode(), "text/plain")
            elif kind == "slow":
                self.send_pattern(int(arg), delay=0.05)
            elif kind == "cut":
                self.send_pattern(int(arg), cut=True)
            elif kind == "drip":
                self.send_drip(int(arg))
            elif kind == "headers":
                self.send_body(200, json.dumps(dict(self.headers.items())).encode(), "application/json")
            elif kind == "requests":
                with requests_lock:
                    body = json.dumps(requests_seen).encode()
                self.send_body(200, body, "application/json")
            else:
                self.send_body(404, b"no such thing")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024  # many downloads connect at once


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def serve_tls(cert, key):
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    serve(secure)
    return secure.server_address[1]


def self_signed(folder):
    cert, key = os.path.join(folder, "self.crt"), os.path.join(folder, "self.key")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return cert, key


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    serve(plain)
    ports = {"http": plain.server_address[1], "https": None, "untrusted": None}
    ca_dir = os.environ.get("QUELM_TEST_CA_DIR")
    if ca_dir and os.path.exists(os.path.join(ca_dir, "server.crt")):
        ports["https"] = serve_tls(os.path.join(ca_dir, "server.crt"), os.path.join(ca_dir, "server.key"))
    scratch = tempfile.TemporaryDirectory()
    untrusted = self_signed(scratch.name)
    if untrusted:
        ports["untrusted"] = serve_tls(*untrusted)
    # A plain kill ends the process the way Ctrl+C does, so the scratch
    # folder is removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(json.dumps(ports), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
