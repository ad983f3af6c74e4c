#!/usr/bin/python3
"""A client of the trackables publisher that resets its connection (RST) while the server writes to
it, then connects again and reads one whole line: exit 0 once that line came, 1 otherwise (within
SECONDS; a connection refused or ended before the server wrote, as while its pipeline starts, is
made again).
Usage: publisher_peer.py PORT SECONDS"""

import socket
import struct
import sys
import time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
deadline = time.monotonic() + seconds


def connect():
    """A connection to the port, tried again while it is refused (the publisher not yet open)."""
    while True:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=seconds)
            connection.settimeout(max(deadline - time.monotonic(), 0.1))
            return connection
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def written(until_lines):
    """A connection on which the server wrote: with until_lines 0 after its first byte, else once
    that many line ends came."""
    while time.monotonic() < deadline:
        connection = connect()
        data = connection.recv(1)
        while data and data.count(b"\n") < until_lines:
            chunk = connection.recv(65536)
            if not chunk:
                data = b""
                break
            data += chunk
        if data:
            return connection
        connection.close()
        time.sleep(0.2)
    print("the server wrote nothing", file=sys.stderr)
    sys.exit(1)


first = written(0)
first.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
first.close()
written(2)  # the rest of a line, then one whole line
print("served", flush=True)
