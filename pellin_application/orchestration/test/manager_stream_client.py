#!/usr/bin/env python3
"""A loopback client of the pipeline manager's publisher streams.

usage: manager_stream_client.py ndjson PORT COUNT
       manager_stream_client.py frames PORT COUNT GENERATED SEPARATOR_HEX
ndjson: reads COUNT lines, prints "line N STAMP" with the number of trackables of each (each must
parse) and its time stamp (milliseconds).
frames: reads COUNT frames (a 4-byte big-endian length, then the frame): the separator, a
little-endian length L, a zlib stream starting 78 01 that inflates to exactly L bytes, and a
message of code 5 (a cloud of height 1 without NaN: "cloud N FRAME") or 18 (ascending ids, not
empty: "trackables N", then " cameras A,B" when trackables name the cameras that follow them).
Prints "connected" first and "bad <why>" on a broken frame. Every blocking call is bounded; the
run ends after 40 s.
"""
import json
import signal
import socket
import sys
import zlib

signal.alarm(40)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(min(65536, count - len(data)))
        if not chunk:
            raise SystemExit("closed")
        data += chunk
    return data


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise SystemExit("closed")
        data += chunk
    return data


def trackables_in(value):
    if isinstance(value, list):
        return len(value)
    if isinstance(value, dict):
        for key in ("trackable", "trackables"):
            if key in value and isinstance(value[key], list):
                return len(value[key])
    return 0


def check_frame(frame, separator, readers):
    any_message, cloud_type, array_type = readers
    if frame[:16] != separator:
        return "bad separator"
    length = int.from_bytes(frame[16:20], "little")
    if frame[20:22] != b"\x78\x01":
        return "bad zlib header"
    message = zlib.decompress(frame[20:])
    if len(message) != length:
        return "bad length"
    root = any_message.GetRootAsAnyMessage(message, 0)
    code = root.MessageType()
    if code == 5:
        cloud = cloud_type()
        cloud.Init(root.Message().Bytes, root.Message().Pos)
        points = cloud.Points()
        xs = [points.Xyz(i).X() for i in range(points.XyzLength())]
        if cloud.Height() != 1 or cloud.Width() != len(xs) or any(x != x for x in xs):
            return "bad cloud"
        return "cloud %d %s" % (len(xs), cloud.Stamp().FrameId().decode())
    if code == 18:
        array = array_type()
        array.Init(root.Message().Bytes, root.Message().Pos)
        ids = [array.Trackables(i).Id() for i in range(array.TrackablesLength())]
        if not ids or ids != sorted(ids):
            return "bad trackables"
        cameras = [array.Trackables(i).CameraId() for i in range(array.TrackablesLength())]
        named = sorted({c.decode() for c in cameras if c})
        if named:
            return "trackables %d cameras %s" % (len(ids), ",".join(named))
        return "trackables %d" % len(ids)
    return "bad code %d" % code


def main():
    mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    readers = None
    if mode == "frames":
        sys.path.insert(0, sys.argv[4])
        from varnello.flatbuf.AnyMessage import AnyMessage
        from varnello.flatbuf.Cloud_XYZI import Cloud_XYZI
        from varnello.flatbuf.TrackableValuesArray import TrackableValuesArray
        readers = (AnyMessage, Cloud_XYZI, TrackableValuesArray)
        separator = bytes.fromhex(sys.argv[5])
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    print("connected", flush=True)
    for _ in range(count):
        if mode == "ndjson":
            value = json.loads(read_line(sock))
            stamp = value.get("timestamp", "") if isinstance(value, dict) else ""
            print("line %d %s" % (trackables_in(value), stamp), flush=True)
        else:
            frame = read_exact(sock, int.from_bytes(read_exact(sock, 4), "big"))
            print(check_frame(frame, separator, readers), flush=True)


if __name__ == "__main__":
    main()
