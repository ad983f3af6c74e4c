#!/usr/bin/env python3
"""A loopback TCP peer driven by a list of actions, for the message library's tests.

usage: peer.py connect PORT ACTION...   (or: peer.py listen PORTFILE ACTION...)
actions: send:HEX  sendblock:N (a length-prefixed block of N pattern bytes)  read:N (prints HEX)  sleep:SECONDS  rcvbuf:BYTES  drain (prints the byte
count read until the peer closes)  expect_close (prints "closed" or "open")  reset
Every blocking call is bounded; the whole run ends after 20 s at the latest.
"""
import signal
import socket
import sys
import time

signal.alarm(20)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(min(65536, count - len(data)))
        if not chunk:
            break
        data += chunk
    return data


def main():
    mode, where, actions = sys.argv[1], sys.argv[2], sys.argv[3:]
    rcvbuf = None
    if actions and actions[0].startswith("rcvbuf:"):
        rcvbuf = int(actions.pop(0).split(":", 1)[1])
    if mode == "connect":
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(10)
        sock.connect(("127.0.0.1", int(where)))
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with open(where + ".tmp", "w") as f:
            f.write(str(listener.getsockname()[1]))
        import os
        os.rename(where + ".tmp", where)
        listener.settimeout(10)
        sock, _ = listener.accept()
        sock.settimeout(10)
    print("connected", flush=True)
    for action in actions:
        name, _, arg = action.partition(":")
        if name == "send":
            sock.sendall(bytes.fromhex(arg))
        elif name == "sendblock":
            count = int(arg)
            sock.sendall(count.to_bytes(4, "big") + bytes(i % 251 for i in range(count)))
        elif name == "read":
            print(read_exact(sock, int(arg)).hex(), flush=True)
        elif name == "sleep":
            time.sleep(float(arg))
        elif name == "drain":
            total = 0
            sock.settimeout(2)
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    total += len(chunk)
            except socket.timeout:
                pass
            print(total, flush=True)
        elif name == "expect_close":
            try:
                print("closed" if sock.recv(1) == b"" else "open", flush=True)
            except ConnectionResetError:
                print("closed", flush=True)
            except socket.timeout:
                print("open", flush=True)
        elif name == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            sock.close()
            return
    sock.close()


main()
