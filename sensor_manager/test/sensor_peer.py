#!/usr/bin/python3
"""A sensor stand-in for the client tests: listens on 127.0.0.1 (a free port, printed as the first
line), accepts one connection and plays a script of actions, then prints what it received (hex).

Actions:  send:HEX      send these bytes
          frames:N:SIZE send N frames of SIZE bytes (right signature, body bytes = frame index)
          sleep:MS      wait
          waitfile:PATH wait until that file exists (at most 20 s)
          hold          wait until the client closes (at most 20 s)
          readline      receive up to and including the first line feed (at most 20 s)
          reset         close with a TCP reset
          close         close normally (the default at the end)
"""
import socket
import struct
import sys
import time


def frame(size, fill):
    header = struct.pack('>II', 0x75BD7E97, size) + bytes(12)
    return header + bytes([fill & 0xFF]) * (size - 20)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    server.settimeout(20)
    conn, _ = server.accept()
    conn.settimeout(20)
    received = b''
    for action in sys.argv[1:]:
        name, _, arg = action.partition(':')
        if name == 'send':
            conn.sendall(bytes.fromhex(arg))
        elif name == 'frames':
            count, size = (int(v) for v in arg.split(':'))
            conn.sendall(b''.join(frame(size, i) for i in range(count)))
        elif name == 'sleep':
            time.sleep(int(arg) / 1000.0)
        elif name == 'waitfile':
            import os
            for _ in range(2000):
                if os.path.exists(arg):
                    break
                time.sleep(0.01)
        elif name == 'hold':
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except (socket.timeout, ConnectionResetError):
                pass
        elif name == 'readline':
            try:
                while not received.endswith(b'\n'):
                    chunk = conn.recv(1)
                    if not chunk:
                        break
                    received += chunk
            except (socket.timeout, ConnectionResetError):
                pass
        elif name == 'reset':
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    conn.close()
    print('received', received.hex(), flush=True)


main()
