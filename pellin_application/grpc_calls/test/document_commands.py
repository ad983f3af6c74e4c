"""The scenario commands of the settings-document and file-transfer calls, for calls_peer.py.

  settings CLIENT COMMAND FORMAT TEXT   one Settings call with TEXT (the rest of the line, "\\n" a
                                        line break) as the document bytes:
                                        "<code>|<details>|<command>,<format>,<result>|<answer text>"
Every command prints one line, a line break of a text written as \\n.
"""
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


COMMANDS = {"settings": settings}
