"""The service manager's side of the notify socket: binds a datagram socket at the given path,
prints "bound", then prints every datagram it receives (line ends shown as "|") until one says
the service has stopped or the time limit passes."""
import socket
import sys

path, limit = sys.argv[1], float(sys.argv[2])
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(path)
sock.settimeout(limit)
print("bound", flush=True)
try:
    while True:
        data = sock.recv(4096).decode("utf-8", "replace")
        print(data.replace("\n", "|"), flush=True)
        if "STATUS=stopped" in data:
            break
except socket.timeout:
    print("timeout", flush=True)
