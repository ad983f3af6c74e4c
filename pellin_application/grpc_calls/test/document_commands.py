"""The scenario commands of the settings-document and file-transfer calls, for calls_peer.py.

  settings CLIENT COMMAND FORMAT TEXT   one Settings call with TEXT (the rest of the line, "\\n" a
                                        line break) as the document bytes:
                                        "<code>|<details>|<command>,<format>,<result>|<answer text>"
  put CLIENT TYPE NAME COUNT CHUNK... [cancel | hold KEY]
                                        one PutFile upload: file_info (TYPE the FileType number),
                                        then each CHUNK "<index>:<data>" after the answer to the
                                        one before ("\\n" in data a line break); then the client
                                        closes its side (or cancels):
                                        "<answers joined by ,>|<code>|<details>"; "hold KEY"
                                        keeps the stream open until "finish KEY" (which closes it
                                        and prints "KEY|<code>|<details>")
  add CLIENT STEP ; STEP ...             one AddSettings exchange: each STEP an AddSettingsRequest
                                        as JSON, sent after the answer to the one before; the
                                        client closes its side after the last:
                                        "<server statuses joined by ,>|<code>|<details>"
  get CLIENT TYPE NAME [OUT]             one GetFile download (NAME "-" for an empty one), the
                                        data written to OUT when given:
                                        "<name>,<size>,<chunk_count>,<data messages>,<bytes>|<code>|<details>"
                                        ("-" before the first "|" without a file_info answer)
Every command prints one line, a line break of a text written as \\n.
"""
import queue

import grpc


def _escaped(text):
    return text.replace("\n", "\\n")


def _failure(error):
    return "%d|%s" % (error.code().value[0], _escaped(error.details() or ""))


def settings(stub, pb, metadata, deadline, words):
    client, command, form = words[1], int(words[2]), int(words[3])
    text = " ".join(words[4:]).replace("\\n", "\n")
    request = pb.SettingsRequest(command=command, format=form, stream=text.encode())
    try:
        answer = stub.Settings(request, metadata=metadata(client), timeout=deadline)
    except grpc.RpcError as error:
        return _failure(error) + "||"
    result = str(answer.result).lower() if answer.WhichOneof("response") == "result" else "-"
    return "0||%d,%d,%s|%s" % (answer.command, answer.format, result, _escaped(answer.stream.decode()))


class _Exchange:
    """A stream whose requests are sent one at a time, each after the answer to the one before."""

    def __init__(self, method, client, metadata, deadline):
        self.outgoing = queue.Queue()
        self.call = method(self._requests(), metadata=metadata(client), timeout=deadline)

    def _requests(self):
        while True:
            item = self.outgoing.get()
            if item is None:
                return
            yield item

    def send(self, message):
        self.outgoing.put(message)
        return next(self.call)

    def close(self):
        self.outgoing.put(None)
        for _ in self.call:
            pass


def _chunk(pb, word):
    index, _, data = word.partition(":")
    return pb.FileChunk(raw_data=pb.FileChunk.RawData(chunk_index=int(index), data=data.replace("\\n", "\n").encode()))


def put(stub, pb, metadata, deadline, words):
    client, kind, name, count = words[1], int(words[2]), words[3], int(words[4])
    chunks, cancel, hold = words[5:], False, None
    if chunks and chunks[-1] == "cancel":
        chunks, cancel = chunks[:-1], True
    if len(chunks) >= 2 and chunks[-2] == "hold":
        chunks, hold = chunks[:-2], chunks[-1]
    exchange = _Exchange(stub.PutFile, client, metadata, deadline)
    info = pb.FileChunk.FileInfo(file_type=kind, file_name=name, chunk_count=count)
    messages = [pb.FileChunk(file_info=info)] + [_chunk(pb, word) for word in chunks]

    def end(answers):
        if cancel:
            exchange.call.cancel()
            return ",".join(answers) + "|cancelled|"
        if hold:
            _held[hold] = exchange
            return ",".join(answers) + "|held|"
        exchange.close()
        return ",".join(answers) + "|0|"

    return _alternate(exchange, messages, lambda answer: str(answer.chunk_index), end)


def _alternate(exchange, messages, render, end):
    """Sends the messages one by one, each after the answer to the one before; "answers|code|details"."""
    answers = []
    try:
        for message in messages:
            answers.append(render(exchange.send(message)))
        return end(answers)
    except StopIteration:
        return ",".join(answers) + "|0|ended"
    except grpc.RpcError as error:
        return ",".join(answers) + "|" + _failure(error)


def add(stub, pb, metadata, deadline, words):
    from google.protobuf import json_format
    steps = [json_format.Parse(text, pb.AddSettingsRequest()) for text in " ".join(words[2:]).split(" ; ")]
    exchange = _Exchange(stub.AddSettings, words[1], metadata, deadline)
    names = pb.AddSettingsResponse.ServerStatus.Name

    def end(answers):
        exchange.close()
        return ",".join(answers) + "|0|"

    return _alternate(exchange, steps, lambda answer: names(answer.server_status), end)


def get(stub, pb, metadata, deadline, words):
    client, kind, name = words[1], int(words[2]), words[3]
    out = words[4] if len(words) > 4 else None
    info = pb.FileChunk(file_info=pb.FileChunk.FileInfo(file_type=kind, file_name="" if name == "-" else name))
    head, messages, data = "-", 0, bytearray()
    try:
        for chunk in stub.GetFile(iter([info]), metadata=metadata(client), timeout=deadline):
            if chunk.HasField("file_info"):
                head = "%s,%d,%d" % (chunk.file_info.file_name, chunk.file_info.file_size, chunk.file_info.chunk_count)
            else:
                messages += 1
                data += chunk.raw_data.data
        status = "|0|"
    except grpc.RpcError as error:
        status = "|" + _failure(error)
    if out:
        with open(out, "wb") as target:
            target.write(data)
    return (head + ",%d,%d" % (messages, len(data)) if head != "-" else head) + status


_held = {}


def finish(stub, pb, metadata, deadline, words):
    try:
        _held.pop(words[1]).close()
        return words[1] + "|0|"
    except grpc.RpcError as error:
        return words[1] + "|" + _failure(error)


COMMANDS = {"settings": settings, "put": put, "finish": finish, "add": add, "get": get}
