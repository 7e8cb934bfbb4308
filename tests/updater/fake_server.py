#!/usr/bin/env python3
"""A fake update server: serves a directory over HTTP on loopback.

    fake_server.py DIR [CERT KEY]   (with CERT and KEY: HTTPS)

Prints "listening PORT" once it accepts connections, then one line per request:
"GET PATH accept-encoding=... user-agent=...". DIR/control.json (read at every request)
may hold {"etag": text, "gzip": bool, "redirects": {path: count}, "status": {path: code},
"cut": {path: bytes}} ("cut": the response announces the whole body, sends only that many
bytes of it and closes the connection).
"""
import gzip
import http.server
import json
import os
import socket
import sys

root = sys.argv[1]


def control():
    try:
        with open(os.path.join(root, "control.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in one write per response (flushed after each request), and
    # without Nagle's delay, so that a keep-alive peer never waits out a delayed ACK.
    wbufsize = 1 << 16

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def do_GET(self):
        c = control()
        print("GET %s accept-encoding=%s user-agent=%s" % (self.path, self.headers.get("Accept-Encoding"),
                                                           self.headers.get("User-Agent")), flush=True)
        path, _, hop = self.path.partition("?hop=")
        left = c.get("redirects", {}).get(path, 0) - (int(hop) if hop else 0)
        if left > 0:
            self.send_response(302)
            self.send_header("Location", "%s?hop=%d" % (path, (int(hop) if hop else 0) + 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = c.get("status", {}).get(path)
        file = os.path.join(root, path.lstrip("/"))
        if status is None and not os.path.isfile(file):
            status = 404
        body = b"" if status else open(file, "rb").read()
        self.send_response(status or 200)
        if c.get("etag") and path.endswith("packages.toml"):
            self.send_header("ETag", c["etag"])
        if c.get("gzip") and body:
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        cut = c.get("cut", {}).get(path)
        if cut is not None:
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening %d" % server.server_address[1], flush=True)
server.serve_forever()
