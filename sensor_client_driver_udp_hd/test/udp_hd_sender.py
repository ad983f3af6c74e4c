#!/usr/bin/python3
"""A UDP HD sensor for the client tests, on loopback: runs a plan of one action a line.

  difop SRC_IP SRC_PORT HEX     send a DIFOP datagram from SRC_IP:SRC_PORT to 127.0.0.1:2369
  msop SRC_IP SRC_PORT HEX      send an MSOP datagram from SRC_IP:SRC_PORT to 127.0.0.1:2368
  expect SRC_IP SRC_PORT SECS   wait at most SECS for a datagram on that socket; prints
                                "got HEX" or "none"
One socket per source address and port, reused by later lines.
"""
import socket
import sys

sockets = {}


def sock(ip, port):
    key = (ip, int(port))
    if key not in sockets:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(key)
        sockets[key] = s
    return sockets[key]


def main():
    with open(sys.argv[1]) as plan:
        for line in plan:
            words = line.split()
            if not words:
                continue
            action = words[0]
            if action in ("difop", "msop"):
                port = 2369 if action == "difop" else 2368
                sock(words[1], words[2]).sendto(bytes.fromhex(words[3]), ("127.0.0.1", port))
            elif action == "expect":
                s = sock(words[1], words[2])
                s.settimeout(float(words[3]))
                try:
                    data, _ = s.recvfrom(65536)
                    print("got " + data.hex(), flush=True)
                except socket.timeout:
                    print("none", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
