#!/usr/bin/env python3
"""A loopback HTTP(S) server for the tests of the HTTP client and of the rules' network action,
answering by the request's path.

usage: peer.py http|https PORTFILE [user:NAME] [pass:PASSWORD] [cert:FILE] [key:FILE]
It listens on 127.0.0.1 (ephemeral port, written to PORTFILE), serves until GET /quit or 20 s,
then prints one line per request: tab-separated key=value pairs (conn, method, target, host,
authorization, user-agent, content-type, content-length, auth: none, ok or bad, and line: the
request line as it came).

paths: /ok  /status/CODE[-noreason]  /basic/...  /digest/...?qop=auth|none&algo=MD5|MD5-sess
&offer=basic-first (close=1 on both: the 401 closes its connection)  /redirect/CODE?to=LOCATION  /close  /eofbody  /bigheader  /bigbody  /bigeofbody
/stall-header  /stall-body  /quit; any other path 200 OK.
Digest answers are checked with hashlib; a strict server: nc must be 00000001 for a fresh nonce.
"""
import base64
import hashlib
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

signal.alarm(20)

RECORDS = []
LOCK = threading.Lock()
CONNECTIONS = [0]
OPTIONS = {}
NONCES = {}  # nonce -> answers seen


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def parse_params(value):
    """The directives of a Digest value (quoted strings with escapes)."""
    params, i, n = {}, 0, len(value)
    while i < n:
        while i < n and value[i] in " ,\t":
            i += 1
        start = i
        while i < n and value[i] not in "=, \t":
            i += 1
        name = value[start:i].lower()
        while i < n and value[i] in " \t":
            i += 1
        if i >= n or value[i] != "=":
            continue
        i += 1
        while i < n and value[i] in " \t":
            i += 1
        if i < n and value[i] == '"':
            i += 1
            out = []
            while i < n and value[i] != '"':
                if value[i] == "\\" and i + 1 < n:
                    i += 1
                out.append(value[i])
                i += 1
            i += 1
            params[name] = "".join(out)
        else:
            start = i
            while i < n and value[i] not in ", \t":
                i += 1
            params[name] = value[start:i]
    return params


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with LOCK:
            CONNECTIONS[0] += 1
            self.conn = CONNECTIONS[0]

    def log_message(self, *args):
        pass

    def record(self, verdict):
        fields = [("conn", str(self.conn)), ("method", self.command), ("target", self.path),
                  ("host", self.headers.get("Host", "")),
                  ("authorization", self.headers.get("Authorization", "")),
                  ("user-agent", self.headers.get("User-Agent", "")),
                  ("content-type", self.headers.get("Content-Type", "-")),
                  ("content-length", self.headers.get("Content-Length", "-")), ("auth", verdict),
                  ("line", self.requestline)]
        with LOCK:
            RECORDS.append("\t".join(k + "=" + v for k, v in fields))

    def raw(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass

    def answer(self, code, body=b"", reason=None, headers=()):
        reason = self.responses.get(code, ("",))[0] if reason is None else reason
        head = "HTTP/1.1 %d %s\r\n" % (code, reason) if reason else "HTTP/1.1 %d \r\n" % code
        head += "Content-Length: %d\r\n" % len(body)
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        self.raw(head.encode("latin-1") + b"\r\n" + body)

    def check_basic(self):
        value = self.headers.get("Authorization", "")
        expected = "Basic " + base64.b64encode(
            (OPTIONS.get("user", "") + ":" + OPTIONS.get("pass", "")).encode("latin-1")).decode()
        return "none" if not value else ("ok" if value == expected else "bad")

    def check_digest(self, query):
        value = self.headers.get("Authorization", "")
        if not value:
            return "none"
        if not value.startswith("Digest "):
            return "bad"
        p = parse_params(value[7:])
        qop = query.get("qop", "auth")
        sess = query.get("algo", "MD5").lower() == "md5-sess"
        with LOCK:
            known = p.get("nonce") in NONCES
            if known:
                NONCES[p["nonce"]] += 1
                expected_nc = "%08x" % NONCES[p["nonce"]]
        if not known or p.get("username") != OPTIONS.get("user") or p.get("realm") != "peer" \
                or p.get("uri") != self.path or p.get("opaque") != "op":
            return "bad"
        ha1 = md5("%s:peer:%s" % (OPTIONS.get("user", ""), OPTIONS.get("pass", "")))
        if sess:
            ha1 = md5("%s:%s:%s" % (ha1, p["nonce"], p.get("cnonce", "")))
        ha2 = md5("%s:%s" % (self.command, self.path))
        if qop == "none":
            if "qop" in p or "nc" in p:
                return "bad"
            response = md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
        else:
            if p.get("qop") != "auth" or p.get("nc") != expected_nc or not p.get("cnonce"):
                return "bad"
            response = md5("%s:%s:%s:%s:auth:%s" % (ha1, p["nonce"], p["nc"], p["cnonce"], ha2))
        if sess and p.get("algorithm") != "MD5-sess":
            return "bad"
        return "ok" if p.get("response") == response else "bad"

    def digest_challenges(self, query):
        nonce = secrets.token_hex(16)
        with LOCK:
            NONCES[nonce] = 0
        digest = 'Digest realm="peer", nonce="%s", opaque="op"' % nonce
        if query.get("qop", "auth") != "none":
            digest += ', qop="auth,auth-int"'
        if query.get("algo", "MD5").lower() == "md5-sess":
            digest += ", algorithm=MD5-sess"
        if query.get("offer") == "basic-first":
            return [("WWW-Authenticate", 'Basic realm="peer"'), ("WWW-Authenticate", digest)]
        return [("WWW-Authenticate", digest)]

    def closing(self, query):
        """close=1: the 401 ends its connection."""
        if query.get("close") == "1":
            self.close_connection = True
            return [("Connection", "close")]
        return []

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        parts = parsed.path.strip("/").split("/")
        command = parts[0]
        if command == "basic":
            verdict = self.check_basic()
            self.record(verdict)
            if verdict == "ok":
                self.answer(200, b"basic ok")
            else:
                self.answer(401, b"", headers=[("WWW-Authenticate", 'Basic realm="peer"')] + self.closing(query))
            return
        if command == "digest":
            verdict = self.check_digest(query)
            self.record(verdict)
            if verdict == "ok":
                self.answer(200, b"digest ok")
            else:
                self.answer(401, b"", headers=self.digest_challenges(query) + self.closing(query))
            return
        self.record("none")
        if command == "ok":
            self.answer(200, b"ok")
        elif command == "status":
            code, _, mode = parts[1].partition("-")
            self.answer(int(code), b"status", reason="" if mode == "noreason" else None)
        elif command == "redirect":
            self.answer(int(parts[1]), b"", headers=[("Location", query.get("to", "/ok"))])
        elif command == "loop":
            self.answer(302, b"", headers=[("Location", "/loop")])
        elif command == "close":
            self.answer(200, b"closing", headers=[("Connection", "close")])
            self.close_connection = True
        elif command == "eofbody":
            self.raw(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end")
            self.close_connection = True
        elif command == "bigheader":
            self.answer(200, b"x", headers=[("X-Big", "b" * (9 * 1024))])
        elif command == "bigbody":
            self.answer(200, b"y" * (9 * 1024 * 1024))
        elif command == "bigeofbody":
            self.raw(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"z" * (9 * 1024 * 1024))
            self.close_connection = True
        elif command == "stall-header":
            time.sleep(3)
            self.close_connection = True
        elif command == "stall-body":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")
            time.sleep(3)
            self.close_connection = True
        elif command == "quit":
            self.answer(200, b"bye", headers=[("Connection", "close")])
            self.close_connection = True
            threading.Thread(target=self.server.shutdown).start()
        else:
            self.answer(200, b"ok")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    for option in sys.argv[3:]:
        name, _, value = option.partition(":")
        OPTIONS[name] = value
    server = Server(("127.0.0.1", 0), Handler)
    if mode == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(OPTIONS["cert"], OPTIONS["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)

    def stop(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGALRM, stop)
    try:
        server.serve_forever(poll_interval=0.05)
    finally:
        with LOCK:
            for line in RECORDS:
                print(line, flush=True)


if __name__ == "__main__":
    main()
