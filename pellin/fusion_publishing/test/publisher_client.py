#!/usr/bin/env python3
"""A loopback client of the publisher ports, driven by a list of actions.

usage: publisher_client.py PORT [from:ADDRESS] [pb:FOLDER] ACTION...
actions: frame:big|little|none:N (one frame: a 4-byte length and the payload, or N bytes; prints HEX)
         line (bytes up to and with a line feed; prints HEX)   read:N (prints HEX)
         decode:MODULE.MESSAGE:big|little (a framed protobuf, printed in text format on one line)
         expect_close (prints "closed" or "open")   sleep:SECONDS   send:HEX
         touch:PATH (creates the file: tells the test how far the client got)
With pb:FOLDER the Python code generated from the protos is imported from FOLDER. The client
prints "connected" (or "refused") first; every blocking call is bounded, the run ends after 20 s.
"""
import importlib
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


def read_frame(sock, order):
    head = read_exact(sock, 4)
    if len(head) < 4:
        return head
    return head + read_exact(sock, int.from_bytes(head, order))


def main():
    args = sys.argv[1:]
    port = int(args.pop(0))
    source = None
    if args and args[0].startswith("from:"):
        source = args.pop(0).split(":", 1)[1]
    if args and args[0].startswith("pb:"):
        sys.path.insert(0, args.pop(0).split(":", 1)[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(10)
    if source:
        sock.bind((source, 0))
    try:
        sock.connect(("127.0.0.1", port))
    except OSError:
        print("refused", flush=True)
        return
    print("connected", flush=True)
    for action in args:
        name, _, arg = action.partition(":")
        try:
            if name == "frame":
                order, _, count = arg.partition(":")
                data = read_exact(sock, int(count)) if order == "none" else read_frame(sock, order)
                print(data.hex(), flush=True)
            elif name == "line":
                data = b""
                while not data.endswith(b"\n"):
                    chunk = sock.recv(1)
                    if not chunk:
                        break
                    data += chunk
                print(data.hex(), flush=True)
            elif name == "read":
                print(read_exact(sock, int(arg)).hex(), flush=True)
            elif name == "decode":
                module_name, message_name, order = arg.split(":")[0].rsplit(".", 1) + [arg.split(":")[1]]
                message = getattr(importlib.import_module(module_name), message_name)()
                frame = read_frame(sock, order)
                message.ParseFromString(frame[4:])
                from google.protobuf import text_format
                print(text_format.MessageToString(message, as_one_line=True), flush=True)
            elif name == "expect_close":
                try:
                    print("closed" if sock.recv(1) == b"" else "open", flush=True)
                except ConnectionResetError:
                    print("closed", flush=True)
                except socket.timeout:
                    print("open", flush=True)
            elif name == "touch":
                open(arg, "w").close()
            elif name == "sleep":
                time.sleep(float(arg))
            elif name == "send":
                sock.sendall(bytes.fromhex(arg))
        except socket.timeout:
            print("timeout", flush=True)
    sock.close()


if __name__ == "__main__":
    main()
