#!/usr/bin/env python3
"""A loopback HTTP server for the network action's tests.

usage: peer.py http PORTFILE
Listens on 127.0.0.1 (ephemeral port, written to PORTFILE), serves until GET /quit or 20 s, then
prints the request line of every request but /quit, one per line, in arrival order.

paths: /hit... 200 OK   /missing 404 Not Found   /noreason 404 without reason phrase
       /stall waits (without answering) until /quit   anything else 200
"""
import os
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

signal.alarm(20)

LINES = []
LOCK = threading.Lock()
QUIT = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self, status_line, body=b""):
        self.wfile.write(status_line + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/quit":
            self.answer(b"HTTP/1.1 200 OK")
            self.close_connection = True
            QUIT.set()
            threading.Thread(target=self.server.shutdown).start()
            return
        with LOCK:
            LINES.append(self.requestline)
        if path == "/missing":
            self.answer(b"HTTP/1.1 404 Not Found", b"missing")
        elif path == "/noreason":
            self.answer(b"HTTP/1.1 404 ", b"missing")
        elif path == "/stall":
            QUIT.wait(15)
            self.close_connection = True
        else:
            self.answer(b"HTTP/1.1 200 OK", b"ok")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port_file = sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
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
            for line in LINES:
                print(line, flush=True)


if __name__ == "__main__":
    main()
