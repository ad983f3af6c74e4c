"""Holds a TCP port on every address (as another program would) for at most the given seconds."""
import socket
import sys
import time

port, limit = int(sys.argv[1]), float(sys.argv[2])
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
sock.bind(("0.0.0.0", port))
sock.listen(1)
print("bound", flush=True)
time.sleep(limit)
