#!/usr/bin/python3
"""A client of the sample's NDJSON trackables that holds them against the sample's truth.csv, as a
user would: it reads the lines of a looping replay until the second pass of the recording has
ended, and judges the first two passes apart (the first starts with the background model still to
learn; a later one with a learnt model and with what the trackers kept from the pass before).

Each line's "timestamp" (ms, the recording's time) is held against the truth (ns) interpolated at
that time; a pass ends where the stamps go back. Every trackable is placed at its "centroid", the
centre of its box, which is what truth.csv's x and y give ("position" is the point the tracker
follows, a corner of a vehicle's box). The first second of the pass is not judged.

Prints the figures of each pass; exit 0 when both hold (the first only when the client joined it
within its first 2 s):
  - the vehicle has a trackable of its class in at least 80 % of the judged lines, at a median
    and a 95th percentile distance under 1.5 m;
  - no trackable is farther than 5 m from every truth object;
exit 1 when one does not, 2 when no whole second pass came within SECONDS.
Usage: sample_truth_peer.py PORT TRUTH_CSV SECONDS"""

import json
import math
import socket
import sys
import time

VEHICLE_FLAGS = 128 | 1024 | 2048 | 4096 | 8192
SETTLE_S = 1.0
VEHICLE_LIMIT_M = 1.5
VEHICLE_PRESENCE = 0.8
FAR_LIMIT_M = 5.0
JOIN_BY_S = 2.0

port, truth_file, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
deadline = time.monotonic() + seconds


def read_truth(path):
    """{time_ns: {object: (kind, x, y)}} and the sorted times."""
    truth = {}
    with open(path, encoding="utf-8") as lines:
        next(lines)
        for line in lines:
            t, obj, kind, x, y, _ = line.strip().split(",")
            truth.setdefault(int(t), {})[int(obj)] = (kind, float(x), float(y))
    return truth, sorted(truth)


truth, times = read_truth(truth_file)
step = times[1] - times[0]


def truth_at(ns):
    """The truth objects at ns, linearly between the frame times around it; None outside them."""
    if ns < times[0] or ns > times[-1]:
        return None
    i = min((ns - times[0]) // step, len(times) - 2)
    a, b = times[i], times[i + 1]
    f = (ns - a) / (b - a)
    return {o: (k, x + f * (truth[b][o][1] - x), y + f * (truth[b][o][2] - y))
            for o, (k, x, y) in truth[a].items() if o in truth[b]}


def lines():
    """The server's lines, connecting again while the port is refused or closed before a line.
    Read with recv, not a socket file: a file whose read once timed out reads nothing more, so a
    pause of the server's output longer than the timeout (a loaded machine) left the peer deaf."""
    while time.monotonic() < deadline:
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            time.sleep(0.2)
            continue
        pending = b""
        with connection:
            while time.monotonic() < deadline:
                try:
                    chunk = connection.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not chunk:
                    break
                *whole, pending = (pending + chunk).split(b"\n")
                yield from (line for line in whole if line.strip())
        time.sleep(0.2)


def first_passes():
    """The lines of the recording's first two passes, each a list of (stamp ns, trackables)."""
    passes, last = [[]], None
    for raw in lines():
        message = json.loads(raw)
        ns = int(message["timestamp"]) * 1000000
        if last is not None and ns < last - 1000000000:
            if len(passes) == 2:
                return passes
            passes.append([])
        last = ns
        passes[-1].append((ns, message.get("trackable", [])))
    return None


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def judge(name, frames):
    vehicle, judged, farthest = [], 0, (0.0, 0.0, "")
    for ns, trackables in frames:
        objects = truth_at(ns)
        rel = (ns - times[0]) / 1e9
        if objects is None or rel < SETTLE_S:
            continue
        judged += 1
        placed = []
        for t in trackables:
            c = t.get("centroid", {})
            flags = t.get("trackableClass", {}).get("trackableClassFlags", 0)
            placed.append((c.get("x", 0.0), c.get("y", 0.0), flags & VEHICLE_FLAGS != 0))
        for x, y, _ in placed:
            d = min(math.hypot(x - ox, y - oy) for _, ox, oy in objects.values())
            if d > farthest[0]:
                farthest = (d, rel, "at (%.1f, %.1f)" % (x, y))
        for kind, ox, oy in objects.values():
            same = [math.hypot(x - ox, y - oy) for x, y, v in placed if v == (kind == "vehicle")]
            if kind == "vehicle" and same:
                vehicle.append(min(same))
    print("%s: judged lines %d, vehicle seen in %d" % (name, judged, len(vehicle)))
    if judged == 0 or not vehicle:
        return False
    median, p95 = percentile(vehicle, 0.5), percentile(vehicle, 0.95)
    print("vehicle distance median %.2f m, p95 %.2f m" % (median, p95))
    print("farthest trackable from every object %.2f m at %.2f s %s" % (farthest[0], farthest[1], farthest[2]))
    return (len(vehicle) >= VEHICLE_PRESENCE * judged and median < VEHICLE_LIMIT_M and p95 < VEHICLE_LIMIT_M
            and farthest[0] <= FAR_LIMIT_M)


passes = first_passes()
if passes is None:
    print("no whole second pass came", file=sys.stderr)
    sys.exit(2)
first, second = passes
held = [judge("second pass", second)]
# A client that came late in the first pass (a slow start) judges the second alone.
if first and (first[0][0] - times[0]) / 1e9 <= JOIN_BY_S:
    held.append(judge("first pass", first))
else:
    print("first pass: joined after %.1f s, not judged" % JOIN_BY_S)
sys.exit(0 if all(held) else 1)
