#!/usr/bin/python3
"""A fake HTTP PTZ camera on 127.0.0.1 and a port the system chose, for the driver tests.

usage: fake_camera.py PORT_FILE AUTH USER PASSWORD [ZOOM_EXTENT_HEX]
AUTH is "digest" (MD5, qop auth), "basic" or "none"; only that scheme is accepted.
It serves the VAPIX CGI paths and /rcp.xml (RCP+ with BICOM payloads, checked field by field).
Control paths, never authenticated:
  /_rule?prefix=P&action=A[&status=N&reason=R&body=B]  requests whose target starts with P get A:
      status (answer N with reason R, which may be empty, and body B), unauth (401 forever),
      stall (no answer for 3 s, then close), close (close at once), hold (answer once released)
  /_clear   drop every rule      /_release  answer every held request   /_held  how many are held
  /_requests  the target of every authenticated request, one a line     /_quit  end
"""
import base64
import hashlib
import http.server
import os
import sys
import threading
import urllib.parse

PORT_FILE, AUTH, USER, PASSWORD = sys.argv[1:5]
ZOOM_EXTENT = sys.argv[5] if len(sys.argv) > 5 else "0FA0"
REALM = "fake-camera"
NONCE = base64.b64encode(os.urandom(12)).decode()

lock = threading.Lock()
rules = []
requests = []
released = threading.Event()
held = [0]
position = {"pan": 0x4650, "tilt": 0x2328, "zoom": 0x0064}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(header, method):
    if not header.lower().startswith("digest "):
        return False
    fields = {}
    for part in urllib.request.parse_http_list(header[7:]):
        key, _, value = part.strip().partition("=")
        fields[key.lower()] = value.strip('"')
    if fields.get("username") != USER or fields.get("nonce") != NONCE or fields.get("qop") != "auth":
        return False
    ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
    ha2 = md5(f"{method}:{fields.get('uri', '')}")
    expected = md5(f"{ha1}:{NONCE}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:auth:{ha2}")
    return fields.get("response") == expected


def basic_ok(header):
    expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    return header == expected


def octets(*words):
    return " ".join(f"{w >> 8:02X} {w & 0xFF:02X}" for w in words)


def rcp(value):
    return f"<rcp><command><hex>0x09a5</hex></command><result><str>{value}</str></result></rcp>"


STRINGS = {"0x0AEA": "VD-DOME-20", "0x002E": "HW-0042", "0x002F": "12345678"}


def rcp_answer(query):
    """(status, body) of an RCP+ request; 400 for anything the driver must not send."""
    command = query.get("command", [""])[0]
    kind = query.get("type", [""])[0]
    direction = query.get("direction", [""])[0]
    if command in STRINGS and kind == "P_STRING" and direction == "READ":
        return 200, rcp(STRINGS[command])
    if command == "0x0AE7" and kind == "P_OCTET" and direction == "READ":
        return 200, rcp("00 1a 2b 3c")
    if command != "0x09A5" or kind != "P_OCTET" or direction != "WRITE":
        return 400, ""
    payload = query.get("payload", [""])[0]
    header, data = payload[:14], payload[14:]
    if header == "0x80000601D001" and not data and "num" not in query:
        return 200, rcp("80 00 06 01 D0 01 " + octets(position["pan"], position["tilt"], position["zoom"]))
    if header == "0x81000601200B" and not data:
        return 200, rcp("81 00 06 01 20 0B " + ZOOM_EXTENT[:2] + " " + ZOOM_EXTENT[2:])
    if header == "0x810006" + "01D003" and len(data) == 16 and query.get("num") == ["1"] and data.endswith("0000"):
        try:
            pan, tilt, zoom = (int(data[i:i + 4], 16) for i in (0, 4, 8))
        except ValueError:
            return 400, ""
        if pan > 36000 or tilt > 18000:
            return 400, ""
        position.update(pan=pan, tilt=tilt, zoom=zoom)
        return 200, rcp("81 00 06 01 D0 03 " + octets(pan, tilt, zoom))
    return 400, ""


def vapix_answer(path, query):
    if path == "/axis-cgi/com/ptz.cgi" and query.get("query") == ["position"]:
        return 200, "pan=10.5\r\ntilt=-3.25\r\nzoom=1250\r\n"
    if path == "/axis-cgi/param.cgi" and query.get("action") == ["list"]:
        return 200, ("root.Brand.Brand=VENDOR\nroot.Brand.ProdNbr=VP-10 PTZ\n"
                     "root.Properties.Firmware.Version=10.12.1\nProperties.System.SerialNumber=00000A000001\n"
                     "Properties.System.HardwareID=7A1\n")
    if path in ("/axis-cgi/com/ptz.cgi", "/axis-cgi/com/ptzconfig.cgi"):
        return 204, ""
    return 404, ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body="", reason=None, headers=()):
        data = body.encode()
        self.send_response(status, reason)
        for key, value in headers:
            self.send_header(key, value)
        if status != 204:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status != 204:
            self.wfile.write(data)

    def challenge(self):
        if AUTH == "digest":
            value = f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", algorithm=MD5'
        else:
            value = f'Basic realm="{REALM}"'
        self.answer(401, "", None, [("WWW-Authenticate", value)])

    def authorized(self):
        header = self.headers.get("Authorization", "")
        if AUTH == "none":
            return True
        if AUTH == "digest":
            return digest_ok(header, self.command)
        return basic_ok(header)

    def control(self, path, query):
        get = lambda key, default="": query.get(key, [default])[0]
        if path == "/_rule":
            with lock:
                rules.insert(0, dict(prefix=get("prefix"), action=get("action"), status=int(get("status", "200")),
                                     reason=get("reason", None), body=get("body")))
        elif path == "/_clear":
            with lock:
                rules.clear()
        elif path == "/_release":
            released.set()
        elif path == "/_held":
            with lock:
                return self.answer(200, str(held[0]))
        elif path == "/_requests":
            with lock:
                return self.answer(200, "".join(r + "\n" for r in requests))
        elif path == "/_quit":
            self.answer(200, "bye")
            threading.Thread(target=self.server.shutdown).start()
            return
        self.answer(200, "ok")

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if parsed.path.startswith("/_"):
            return self.control(parsed.path, query)
        with lock:
            rule = next((r for r in rules if self.path.startswith(r["prefix"])), None)
        if rule and rule["action"] == "close":
            self.close_connection = True
            return
        if rule and rule["action"] == "stall":
            threading.Event().wait(3)
            self.close_connection = True
            return
        if (rule and rule["action"] == "unauth") or not self.authorized():
            return self.challenge()
        with lock:
            requests.append(self.path)
        if rule and rule["action"] == "hold":
            with lock:
                held[0] += 1
            released.wait(20)
            with lock:
                held[0] -= 1
        if rule and rule["action"] == "status":
            return self.answer(rule["status"], rule["body"], rule["reason"])
        status, body = rcp_answer(query) if parsed.path == "/rcp.xml" else vapix_answer(parsed.path, query)
        self.answer(status, body)


import urllib.request  # noqa: E402  (parse_http_list)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
