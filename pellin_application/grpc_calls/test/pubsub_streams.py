"""PubSub streams for calls_peer.py: each command prints one line.
  subscribe NAME CLIENT TOPIC   opens a PubSub stream and sends one PubSubRequest: "NAME subscribed"
  request NAME TOPIC            sends the next PubSubRequest on the stream: "NAME requested"
  expect NAME                   the next message of the stream as compact JSON, "NAME <code>|<details>"
                                when the stream ended with a status, or "NAME nothing" (deadline)
  expect_end NAME               reads until the stream ends: "NAME <n> messages then <code>|<details>"
  collect NAME N SKIP TOPIC     reads N messages whose text does not contain SKIP, sending a request
                                of TOPIC after each message read (a queued message may wait for one):
                                one line "NAME <JSON>" per message kept, or "NAME <kind>" when the
                                stream ends or the deadline passes first
  cancel NAME                   cancels the stream: "NAME cancelled"
  pubsub_churn NAME CLIENT N    on a thread of its own, opens PubSub streams of CLIENT on the
                                server-message topic and cancels each at once, until "stop NAME"
                                (calls_peer.py) and at least N were opened: "NAME churning"
  churned NAME                  waits (bounded) until N streams were opened: "NAME churned N"
"""
import queue
import threading


class Subscriber:
    def __init__(self, pb, stub, client, topic, deadline):
        self.pb = pb
        self.deadline = deadline
        self.outgoing = queue.Queue()
        self.incoming = queue.Queue()
        self.outgoing.put(int(topic))
        metadata = [] if client == "-" else [("client_id", client)]
        self.call = stub.PubSub(self._requests(), metadata=metadata, timeout=3 * deadline)
        threading.Thread(target=self._read, daemon=True).start()

    def _requests(self):
        while True:
            topic = self.outgoing.get()
            if topic is None:
                return
            yield self.pb.PubSubRequest(topic=topic)

    def _read(self):
        try:
            for response in self.call:
                self.incoming.put(("message", response))
            self.incoming.put(("end", None))
        except Exception as error:  # grpc.RpcError carries the status
            self.incoming.put(("error", error))

    def expect(self):
        try:
            return self.incoming.get(timeout=self.deadline)
        except queue.Empty:
            return ("nothing", None)

    def close(self):
        self.call.cancel()
        self.outgoing.put(None)


class PubSubChurn:
    def __init__(self, pb, stub, client, count, deadline):
        self.done = threading.Event()
        self.reached = threading.Event()
        self.count = count
        self.deadline = deadline
        self.opened = 0
        self.thread = threading.Thread(target=self._loop, args=(pb, stub, client), daemon=True)
        self.thread.start()

    def _loop(self, pb, stub, client):
        while not self.done.is_set() or self.opened < self.count:
            call = stub.PubSub(iter([pb.PubSubRequest(topic=2)]), metadata=[("client_id", client)],
                               timeout=self.deadline)
            call.cancel()
            self.opened += 1
            if self.opened >= self.count:
                self.reached.set()

    def close(self):
        self.done.set()
        self.thread.join(self.deadline)
        return self.opened


def run_pubsub(pb, stub, words, streams, deadline, compact, failure):
    """The line of a PubSub command, or None when the command is not one."""
    command = words[0]
    if command == "subscribe":
        streams[words[1]] = Subscriber(pb, stub, words[2], words[3], deadline)
        return words[1] + " subscribed"
    if command == "request":
        streams[words[1]].outgoing.put(int(words[2]))
        return words[1] + " requested"
    if command == "expect":
        kind, value = streams[words[1]].expect()
        if kind == "message":
            return words[1] + " " + compact(value)
        if kind == "error":
            return words[1] + " " + failure(value)
        return words[1] + " " + ("ended" if kind == "end" else "nothing")
    if command == "pubsub_churn":
        streams[words[1]] = PubSubChurn(pb, stub, words[2], int(words[3]), deadline)
        return words[1] + " churning"
    if command == "churned":
        churn = streams[words[1]]
        churn.reached.wait(deadline)
        return "%s churned %s" % (words[1], churn.count if churn.reached.is_set() else "fewer")
    if command == "expect_end":
        count = 0
        while True:
            kind, value = streams[words[1]].expect()
            if kind != "message":
                break
            count += 1
        ending = failure(value) if kind == "error" else kind
        return "%s %d messages then %s" % (words[1], count, ending)
    if command == "collect":
        stream, lines = streams[words[1]], []
        while len(lines) < int(words[2]):
            kind, value = stream.expect()
            if kind != "message":
                lines.append(words[1] + " " + (failure(value) if kind == "error" else kind))
                break
            stream.outgoing.put(int(words[4]))
            if words[3] not in compact(value):
                lines.append(words[1] + " " + compact(value))
        return "\n".join(lines)
    if command == "cancel":
        streams.pop(words[1]).close()
        return words[1] + " cancelled"
    return None
