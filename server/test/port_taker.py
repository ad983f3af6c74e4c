"""Holds a TCP port on every address (as another program would) for at most the given seconds."""
import socket
import sys
import time

port, limit = int(sys.argv[1]), float(sys.argv[2])
sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
# As servers do: a connection of an earlier run left in TIME_WAIT on the port must not stop the
# bind; a listener on it still does (no SO_REUSEPORT here).
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("0.0.0.0", port))
sock.listen(1)
print("bound", flush=True)
time.sleep(limit)
