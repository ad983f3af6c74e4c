"""A PellinService client for the server's tests (Debian's python3-grpcio, keepalive off).

Usage: grpc_peer.py <proto dir> <stub dir> <port> <command> ...
  unary <Rpc> <client id or -> [text bytes]  one unary call; prints "<code>|<details>"
  stream <Rpc> <client id or ->              opens a stream, prints "OPEN", waits for its end
  parallel <Rpc> <client id or -> <n>        n unary calls at once; one line each
  beside <StreamRpc> <Rpc> <client id> <n>   n rounds, each on a connection of its own: opens the
                                             stream, reads its first answer, then makes the unary
                                             call (5 s deadline) on that connection; one line each
The stubs are made from the schema into <stub dir> when missing (protoc and grpc_python_plugin).
Every call is bounded by a deadline; the process by the caller's timeout(1).
"""
import os
import subprocess
import sys
import threading

proto_dir, stub_dir, port, command = sys.argv[1:5]
args = sys.argv[5:]

if not os.path.exists(os.path.join(stub_dir, "varnello", "pellin", "protobuf", "pellin_service_pb2_grpc.py")):
    os.makedirs(stub_dir, exist_ok=True)
    folder = os.path.join(proto_dir, "varnello", "pellin", "protobuf")
    protos = [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".proto")]
    subprocess.run(["protoc", "-I", proto_dir, "--python_out=" + stub_dir, "--grpc_out=" + stub_dir,
                    "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin"] + protos, check=True)
sys.path.insert(0, stub_dir)
if command == "stubs":
    sys.exit(0)

import grpc  # noqa: E402
from varnello.pellin.protobuf import pellin_service_pb2 as pb  # noqa: E402
from varnello.pellin.protobuf import pellin_service_pb2_grpc as pb_grpc  # noqa: E402
from varnello.pellin.protobuf import server_message_pb2 as messages  # noqa: E402

DEADLINE = 20

REQUESTS = {
    "GetServerState": pb.Empty,
    "GetPTZEnabled": pb.Empty,
    "GetRulesEnabled": pb.Empty,
    "GetRecordingStatus": pb.Empty,
    "GetSettingsTemplateList": pb.Empty,
    "SendJsonText": messages.JsonMessage,
    "AddZone": None,
}
STREAM_REQUESTS = {"PubSub": pb.PubSubRequest, "SwitchToConfigMode": pb.Empty}


def metadata(client):
    return [] if client == "-" else [("client_id", client)]


def unary(stub, rpc, client, size=None):
    if rpc == "AddZone":
        from varnello.pellin.protobuf import zone_requests_pb2 as zones
        request = zones.AddZoneRequest()
    else:
        request = REQUESTS[rpc]()
    if size is not None:
        request.text = "x" * int(size)
    try:
        getattr(stub, rpc)(request, metadata=metadata(client), timeout=DEADLINE)
        return "0|"
    except grpc.RpcError as error:
        return "%d|%s" % (error.code().value[0], error.details() or "")


def stream(stub, rpc, client):
    release = threading.Event()

    def requests():
        release.wait(DEADLINE)
        return
        yield  # a generator that sends nothing and ends when released

    call = getattr(stub, rpc)(requests(), metadata=metadata(client), timeout=DEADLINE)
    print("OPEN", flush=True)
    try:
        for _ in call:
            pass
        line = "0|"
    except grpc.RpcError as error:
        line = "%d|%s" % (error.code().value[0], error.details() or "")
    release.set()
    return line


def beside(stream_rpc, rpc, client, rounds):
    # A channel of its own connection per round (gRPC shares connections between channels with the
    # same target and settings otherwise).
    options = [("grpc.keepalive_time_ms", 2 ** 31 - 1), ("grpc.use_local_subchannel_pool", 1)]
    for _ in range(rounds):
        with grpc.insecure_channel("127.0.0.1:" + port, options=options) as channel:
            grpc.channel_ready_future(channel).result(timeout=DEADLINE)
            stub = pb_grpc.PellinServiceStub(channel)
            release = threading.Event()

            def requests():
                yield pb.FileChunk()
                release.wait(DEADLINE)

            call = getattr(stub, stream_rpc)(requests(), metadata=metadata(client), timeout=DEADLINE)
            try:
                next(call)
                getattr(stub, rpc)(REQUESTS[rpc](), metadata=metadata(client), timeout=5)
                line = "0|"
            except grpc.RpcError as error:
                line = "%d|%s" % (error.code().value[0], error.details() or "")
            release.set()
            call.cancel()
            print(line, flush=True)


def main():
    if command == "beside":
        beside(args[0], args[1], args[2], int(args[3]))
        return
    options = [("grpc.keepalive_time_ms", 2 ** 31 - 1), ("grpc.max_send_message_length", -1)]
    with grpc.insecure_channel("127.0.0.1:" + port, options=options) as channel:
        grpc.channel_ready_future(channel).result(timeout=DEADLINE)
        stub = pb_grpc.PellinServiceStub(channel)
        if command == "unary":
            print(unary(stub, args[0], args[1], args[2] if len(args) > 2 else None), flush=True)
        elif command == "stream":
            print(stream(stub, args[0], args[1]), flush=True)
        elif command == "parallel":
            results = [None] * int(args[2])

            def one(index):
                results[index] = unary(stub, args[0], args[1])

            threads = [threading.Thread(target=one, args=(i,)) for i in range(len(results))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(DEADLINE + 5)
            for result in results:
                print(result if result is not None else "hung", flush=True)


main()
