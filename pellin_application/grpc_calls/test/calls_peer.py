"""A PellinService client that runs a scenario against the server's calls (Debian's python3-grpcio).

Usage: calls_peer.py <proto dir> <stub dir> <port or [host]:port> <scenario file>
One command per line of the scenario; each prints one line:
  open NAME CLIENT           opens a SwitchToConfigMode stream (CLIENT "-": no client_id), writes one
                             Empty and waits for its answer: "NAME granted" or "NAME <code>|<details>"
  open_until NAME CLIENT     as open, again until granted (bounded by the deadline)
  close NAME                 cancels the stream NAME: "NAME closed"
  churn NAME CLIENT          opens and cancels SwitchToConfigMode streams of CLIENT on a thread of
                             its own until "stop NAME": "NAME churning"
  stop NAME                  ends the churn NAME: "NAME stopped one or more" (streams opened)
  signal PATH                creates the file PATH (for the test beside the client): "PATH signalled"
  await PATH                 waits (bounded) until the file PATH exists: "PATH seen" or "PATH missing"
  call RPC CLIENT JSON       one unary call with the request given as JSON:
                             "<code>|<details>|<response as compact JSON, keys sorted>" (a line
                             break of the details written as \\n)
and the PubSub commands of pubsub_streams.py.
The commands of document_commands.py (settings documents, file transfers) are taken too.
The stubs are made from the schema into <stub dir> when missing. Every wait is bounded by the
deadline; the process by the caller's timeout(1).
"""
import importlib
import json
import os
import queue
import subprocess
import sys
import threading
import time

proto_dir, stub_dir, port, scenario = sys.argv[1:5]
# Seconds. A call that passes answers well within it; under ThreadSanitizer a STEP across a minute
# of the sample's replay, each of its packets parsed before the clock moves on, takes about 20 s.
DEADLINE = 40

if not os.path.exists(os.path.join(stub_dir, "varnello", "pellin", "protobuf", "pellin_service_pb2_grpc.py")):
    os.makedirs(stub_dir, exist_ok=True)
    folder = os.path.join(proto_dir, "varnello", "pellin", "protobuf")
    protos = [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".proto")]
    subprocess.run(["protoc", "-I", proto_dir, "--python_out=" + stub_dir, "--grpc_out=" + stub_dir,
                    "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin"] + protos, check=True)
sys.path.insert(0, stub_dir)

import grpc  # noqa: E402
from google.protobuf import json_format  # noqa: E402
from varnello.pellin.protobuf import pellin_service_pb2 as pb  # noqa: E402
from varnello.pellin.protobuf import pellin_service_pb2_grpc as pb_grpc  # noqa: E402
from pubsub_streams import run_pubsub  # noqa: E402
import document_commands  # noqa: E402 (beside this script)

SERVICE = pb.DESCRIPTOR.services_by_name["PellinService"]


def message_class(descriptor):
    module = importlib.import_module(descriptor.file.name[:-len(".proto")].replace("/", ".") + "_pb2")
    return getattr(module, descriptor.name)


def metadata(client):
    return [] if client == "-" else [("client_id", client)]


def compact(message):
    return json.dumps(json_format.MessageToDict(message), sort_keys=True, separators=(",", ":"))


def failure(error):
    # A line per answer: a line break of the details is written as the two characters \\n.
    return "%d|%s" % (error.code().value[0], (error.details() or "").replace("\n", "\\n"))


class ConfigStream:
    """A SwitchToConfigMode stream whose requests are queued; close cancels it and ends them."""

    def __init__(self, stub, client):
        self.outgoing = queue.Queue()
        self.outgoing.put(pb.Empty())
        self.call = stub.SwitchToConfigMode(self._requests(), metadata=metadata(client), timeout=3 * DEADLINE)

    def _requests(self):
        while True:
            item = self.outgoing.get()
            if item is None:
                return
            yield item

    def first_answer(self):
        try:
            next(self.call)
            return "granted"
        except grpc.RpcError as error:
            return failure(error)
        except StopIteration:
            return "0|"

    def close(self):
        self.call.cancel()
        self.outgoing.put(None)


class Churn:
    def __init__(self, stub, client):
        self.done = threading.Event()
        self.opened = 0
        self.thread = threading.Thread(target=self._loop, args=(stub, client), daemon=True)
        self.thread.start()

    def _loop(self, stub, client):
        while not self.done.is_set() or self.opened == 0:
            stream = ConfigStream(stub, client)
            stream.first_answer()
            stream.close()
            self.opened += 1

    def close(self):
        self.done.set()
        self.thread.join(DEADLINE)
        return self.opened


def run(stub, words, streams):
    command = words[0]
    if command in ("open", "open_until"):
        name, client = words[1], words[2]
        end = time.monotonic() + DEADLINE
        while True:
            stream = ConfigStream(stub, client)
            answer = stream.first_answer()
            if answer == "granted" or command == "open" or time.monotonic() > end:
                break
            stream.close()
            time.sleep(0.05)
        streams[name] = stream
        return name + " " + answer
    if command == "close":
        streams.pop(words[1]).close()
        return words[1] + " closed"
    if command == "churn":
        streams[words[1]] = Churn(stub, words[2])
        return words[1] + " churning"
    if command == "stop":
        return "%s stopped %s" % (words[1], "one or more" if streams.pop(words[1]).close() > 0 else "none")
    if command == "signal":
        open(words[1], "w").close()
        return words[1] + " signalled"
    if command == "await":
        end = time.monotonic() + DEADLINE
        while not os.path.exists(words[1]) and time.monotonic() < end:
            time.sleep(0.01)
        return words[1] + (" seen" if os.path.exists(words[1]) else " missing")
    line = run_pubsub(pb, stub, words, streams, DEADLINE, compact, failure)
    if line is not None:
        return line
    if command == "call":
        rpc, client, text = words[1], words[2], " ".join(words[3:]) or "{}"
        method = SERVICE.methods_by_name[rpc]
        request = json_format.Parse(text, message_class(method.input_type)())
        try:
            response = getattr(stub, rpc)(request, metadata=metadata(client), timeout=DEADLINE)
            return "0||" + compact(response)
        except grpc.RpcError as error:
            return failure(error) + "|"
    if command in document_commands.COMMANDS:
        return document_commands.COMMANDS[command](stub, pb, metadata, DEADLINE, words)
    raise SystemExit("unknown command " + command)


def main():
    options = [("grpc.keepalive_time_ms", 2 ** 31 - 1)]
    target = port if ":" in port else "127.0.0.1:" + port  # "[::1]:<port>" for the IPv6 loopback
    with grpc.insecure_channel(target, options=options) as channel:
        grpc.channel_ready_future(channel).result(timeout=DEADLINE)
        stub = pb_grpc.PellinServiceStub(channel)
        streams = {}
        with open(scenario) as lines:
            for line in lines:
                if line.strip():
                    print(run(stub, line.split(), streams), flush=True)
        for stream in streams.values():
            stream.close()


main()
