#!/usr/bin/python3
"""A fake ONVIF camera for the driver's tests: device service on port 80 of each given address,
media and PTZ services on ports the system chose, named in the capabilities. Checks each request
(SOAP 1.2 envelope and action, no Security header where the driver sends none, the UsernameToken
digest elsewhere), records the operations, and on command faults, stalls, closes, drops an element
or sends 2 MiB, holds an answer until told, leaves a request unread for a while (recording its
arrival as "arrived:<operation>"), pads its PTZ configuration, and stops its PTZ service. Controlled over HTTP on a port of its own (printed as the first stdout line)."""

import base64
import hashlib
import json
import re
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
TDS = "http://www.onvif.org/ver10/device/wsdl"
TRT = "http://www.onvif.org/ver10/media/wsdl"
TPTZ = "http://www.onvif.org/ver20/ptz/wsdl"
TT = "http://www.onvif.org/ver10/schema"
UNSECURED = {"GetSystemDateAndTime", "GetCapabilities"}
GENERIC = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"
SPHERICAL = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees"


def default_settings():
    return {
        "user": "admin", "password": "secret",
        "profiles": ["A", "B", "C"],
        "configurations": 1,
        "default_space": SPHERICAL,
        # absolute pan-tilt entries: [uri, xmin, xmax, ymin, ymax]
        "abs_spaces": [[GENERIC, -1, 1, -1, 1], [SPHERICAL, -170, 170, -30, 90]],
        "status": {"x": 0.0, "y": 0.0, "zoom": 0.5, "pan_tilt": "IDLE", "zoom_state": "MOVING"},
        "stream_uri": "rtsp://camera/stream",
        # elements of 60,000 characters each at the end of the PTZ configuration, which the driver
        # sends back with SetConfiguration
        "config_padding": 0,
    }


class Camera:
    def __init__(self, host):
        self.host = host
        self.lock = threading.Lock()
        self.records = []
        self.behaviours = {}  # operation -> list of [mode, remaining count or -1]
        self.held = threading.Event()  # set: held answers go out (at most 20 s after the request)
        self.released = []  # operations whose held answer went out (or failed to)
        self.settings = default_settings()
        self.ports = {}
        self.servers = {}
        self.handlers = {}

    def url(self, kind):
        host = "[%s]" % self.host if ":" in self.host else self.host
        port = self.settings.get("advertised_ports", {}).get(kind, self.ports[kind])
        return "http://%s:%d/onvif/%s" % (host, port, kind)

    def behaviour(self, op):
        with self.lock:
            queue = self.behaviours.get(op, [])
            while queue:
                mode, count = queue[0]
                if count == 0:
                    queue.pop(0)
                    continue
                if count > 0:
                    queue[0][1] = count - 1
                return mode
        return None

    def take_if(self, op, prefix):
        """The operation's next mode when it starts with prefix (taken), else None (left queued)."""
        with self.lock:
            queue = self.behaviours.get(op, [])
            while queue and queue[0][1] == 0:
                queue.pop(0)
            if queue and queue[0][0].startswith(prefix):
                mode = queue[0][0]
                if queue[0][1] > 0:
                    queue[0][1] -= 1
                return mode
        return None


def text(tag, value):
    return "<%s>%s</%s>" % (tag, value, tag)


def answer_body(camera, op, request):
    s = camera.settings
    if op == "GetSystemDateAndTime":
        t = time.gmtime()
        return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
                "<tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour>"
                "<tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year>"
                "<tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
                "</tds:GetSystemDateAndTimeResponse>" % (t.tm_hour, t.tm_min, t.tm_sec, t.tm_year, t.tm_mon, t.tm_mday))
    if op == "GetDeviceInformation":
        return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Fake</tds:Manufacturer><tds:Model>F1</tds:Model>"
                "<tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>42</tds:SerialNumber>"
                "<tds:HardwareId>HW</tds:HardwareId></tds:GetDeviceInformationResponse>")
    if op == "GetCapabilities":
        return ("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>%s</tt:XAddr></tt:Device>"
                "<tt:Media><tt:XAddr>%s</tt:XAddr></tt:Media><tt:PTZ><tt:XAddr>%s</tt:XAddr></tt:PTZ>"
                "</tds:Capabilities></tds:GetCapabilitiesResponse>"
                % (camera.url("device"), camera.url("media"), camera.url("ptz")))
    if op == "GetProfiles":
        return ("<trt:GetProfilesResponse>%s</trt:GetProfilesResponse>" %
                "".join('<trt:Profiles token="%s" fixed="true"><tt:Name>%s</tt:Name></trt:Profiles>' % (p, p)
                        for p in s["profiles"]))
    if op == "GetConfigurations":
        configs = "".join(
            '<tptz:PTZConfiguration token="cfg%d"><tt:Name>c</tt:Name><tt:UseCount>1</tt:UseCount>'
            '<tt:NodeToken>node</tt:NodeToken><tt:DefaultAbsolutePantTiltPositionSpace>%s'
            '</tt:DefaultAbsolutePantTiltPositionSpace><tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout>'
            '<tt:PanTiltLimits><tt:Range><tt:URI>limits</tt:URI></tt:Range></tt:PanTiltLimits>%s'
            '</tptz:PTZConfiguration>' % (i, s["default_space"], padding(s["config_padding"]))
            for i in range(s["configurations"]))
        return "<tptz:GetConfigurationsResponse>%s</tptz:GetConfigurationsResponse>" % configs

    def space2(name, e):
        return ("<tt:%s><tt:URI>%s</tt:URI><tt:XRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:XRange>"
                "<tt:YRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:YRange></tt:%s>" % (name, e[0], e[1], e[2], e[3], e[4], name))

    def space1(name, lo, hi):
        return ("<tt:%s><tt:URI>u</tt:URI><tt:XRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:XRange></tt:%s>"
                % (name, lo, hi, name))
    if op == "GetConfigurationOptions":
        spaces = "".join(space2("AbsolutePanTiltPositionSpace", e) for e in s["abs_spaces"])
        spaces += space1("AbsoluteZoomPositionSpace", 0, 1)
        spaces += space2("RelativePanTiltTranslationSpace", ["r", -1, 1, -1, 1])
        spaces += space1("RelativeZoomTranslationSpace", -1, 1)
        spaces += space1("PanTiltSpeedSpace", 0, 1)
        spaces += space1("ZoomSpeedSpace", 0, 1)
        return ("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>%s</tt:Spaces>"
                "<tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT60S</tt:Max></tt:PTZTimeout>"
                "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>" % spaces)
    if op == "GetStreamUri":
        return ("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri><tt:InvalidAfterConnect>false"
                "</tt:InvalidAfterConnect></trt:MediaUri></trt:GetStreamUriResponse>" % s["stream_uri"])
    if op == "GetStatus":
        st = s["status"]
        position = '<tt:Position><tt:PanTilt x="%s" y="%s"/>' % (st["x"], st["y"])
        if st.get("zoom") is not None:
            position += '<tt:Zoom x="%s"/>' % st["zoom"]
        position += "</tt:Position>"
        move = "<tt:MoveStatus><tt:PanTilt>%s</tt:PanTilt><tt:Zoom>%s</tt:Zoom></tt:MoveStatus>" % (
            st["pan_tilt"], st["zoom_state"])
        return "<tptz:GetStatusResponse><tptz:PTZStatus>%s%s<tt:UtcTime>2024-01-01T00:00:00Z</tt:UtcTime>" \
               "</tptz:PTZStatus></tptz:GetStatusResponse>" % (position, move)
    prefix = {"SetSystemDateAndTime": "tds"}.get(op, "tptz")
    return "<%s:%sResponse/>" % (prefix, op)


def padding(count):
    return "".join("<tt:Padding>%s</tt:Padding>" % ("p" * 60000) for _ in range(count))


def grow(body):
    """The answer with 2 MiB of filler inside its element."""
    filler = "<tt:Filler>%s</tt:Filler>" % ("x" * (2 << 20))
    first_end = body.index(">")
    if body[first_end - 1] == "/":
        name = body[1:first_end - 1].split()[0]
        return body[:first_end - 1] + ">" + filler + "</%s>" % name
    return body[:first_end + 1] + filler + body[first_end + 1:]


def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:tds="%s" '
            'xmlns:trt="%s" xmlns:tptz="%s" xmlns:tt="%s"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (SOAP12, TDS, TRT, TPTZ, TT, body))


def fault(reason):
    return envelope('<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>'
                    '</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang="en">%s</SOAP-ENV:Text>'
                    '</SOAP-ENV:Reason></SOAP-ENV:Fault>' % reason)


def check_security(camera, header):
    security = header.find("{%s}Security" % WSSE) if header is not None else None
    if security is None:
        return False, False
    token = security.find("{%s}UsernameToken" % WSSE)
    if token is None:
        return True, False
    user = token.findtext("{%s}Username" % WSSE)
    digest = token.findtext("{%s}Password" % WSSE) or ""
    nonce = base64.b64decode(token.findtext("{%s}Nonce" % WSSE) or "")
    created = token.findtext("{%s}Created" % WSU) or ""
    expected = base64.b64encode(hashlib.sha1(nonce + created.encode() + camera.settings["password"].encode()).digest())
    return True, user == camera.settings["user"] and digest.encode() == expected


def make_handler(camera, kind):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        self.rfile.readline()
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def do_GET(self):  # the vendor activation URL
            with camera.lock:
                camera.records.append({"kind": kind, "path": self.path, "action": "", "soap12": False, "op": "GET",
                                       "security": False, "digest_ok": False, "body": self.path})
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def do_POST(self):
            ctype = self.headers.get("Content-Type", "")
            action = ""
            for part in ctype.split(";"):
                part = part.strip()
                if part.startswith("action="):
                    action = part[len("action="):].strip('"')
            unread = camera.take_if(action.rsplit("/", 1)[-1], "unread:")
            if unread:
                with camera.lock:
                    camera.records.append({"kind": kind, "path": self.path, "action": action, "soap12": False,
                                           "op": "arrived:" + action.rsplit("/", 1)[-1], "security": False,
                                           "digest_ok": False, "body": ""})
                time.sleep(float(unread.split(":")[1]))
            raw = self.read_body()
            record = {"kind": kind, "path": self.path, "action": action, "soap12": False, "op": "",
                      "security": False, "digest_ok": False, "body": raw.decode("utf-8", "replace")}
            try:
                root = ET.fromstring(raw)
                record["soap12"] = root.tag == "{%s}Envelope" % SOAP12 and ctype.startswith("application/soap+xml")
                body = root.find("{%s}Body" % SOAP12)
                element = list(body)[0]
                record["op"] = element.tag.split("}")[1]
                record["security"], record["digest_ok"] = check_security(camera, root.find("{%s}Header" % SOAP12))
            except Exception as e:  # an unreadable request is recorded and refused
                record["error"] = str(e)
            with camera.lock:
                camera.records.append(record)
            op = record["op"]
            secured_ok = (not record["security"]) if op in UNSECURED else record["digest_ok"]
            if not record["soap12"] or not secured_ok or not action.endswith("/" + op):
                return self.send(400, fault("refused: envelope, action or security"))
            mode = camera.behaviour(op)
            if mode == "fault":
                return self.send(500, fault("fake fault"))
            if mode == "hold":
                camera.held.wait(20.0)
                try:
                    return self.answer(op, raw, None)
                finally:
                    with camera.lock:
                        camera.released.append(op)
            if mode and mode.startswith("stall"):
                time.sleep(float(mode.split(":")[1]) if ":" in mode else 10.0)
            return self.answer(op, raw, mode)

        def answer(self, op, raw, mode):
            if mode == "close":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            body = answer_body(camera, op, raw)
            if mode and mode.startswith("drop:"):
                name = re.escape(mode.split(":", 1)[1])
                body = re.sub(r"<%s(\s[^>]*)?/>|<%s(\s[^>]*)?>.*?</%s>" % (name, name, name), "", body, count=1,
                              flags=re.S)
            if mode == "big":
                body = grow(body)
            self.send(200, envelope(body))

        def send(self, status, text):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data)
            except OSError:
                pass
    return Handler


class Server6(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True


class Server4(ThreadingHTTPServer):
    daemon_threads = True


def start_server(host, port, handler):
    server = (Server6 if ":" in host else Server4)((host, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve(host, port, handler):
    return start_server(host, port, handler).server_address[1]


def open_service(camera, kind):
    camera.servers[kind] = start_server(camera.host, camera.ports.get(kind, 0), camera.handlers[kind])
    camera.ports[kind] = camera.servers[kind].server_address[1]


def close_service(camera, kind):
    """Stops listening on the service's port: connections to it are refused at once."""
    server = camera.servers.pop(kind, None)
    if server is not None:
        server.shutdown()
        server.server_close()


def make_control(cameras):
    class Control(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            command = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            camera = cameras[command.get("camera", 0)]
            reply = {}
            if command.get("reset") and "ptz" not in camera.servers:
                open_service(camera, "ptz")
            if command.get("close_ptz"):
                close_service(camera, "ptz")
            with camera.lock:
                if command.get("reset"):
                    camera.records = []
                    camera.behaviours = {}
                    camera.held.set()
                    camera.held = threading.Event()
                    camera.released = []
                    camera.settings = default_settings()
                for op, mode, count in command.get("behave", []):
                    camera.behaviours.setdefault(op, []).append([mode, count])
                camera.settings.update(command.get("settings", {}))
                if command.get("release"):
                    camera.held.set()
                if command.get("released"):
                    reply["released"] = list(camera.released)
                if command.get("records"):
                    reply["records"] = camera.records
                    camera.records = []
            data = json.dumps(reply).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
    return Control


def main():
    cameras = [Camera(host) for host in sys.argv[1:]]
    for camera in cameras:
        camera.ports["media"] = serve(camera.host, 0, make_handler(camera, "media"))
        camera.handlers["ptz"] = make_handler(camera, "ptz")
        open_service(camera, "ptz")
        camera.ports["device"] = serve(camera.host, 80, make_handler(camera, "device"))
    control = serve("127.0.0.1", 0, make_control(cameras))
    print(json.dumps({"control": control}), flush=True)
    sys.stdin.read()  # ends when the test closes the pipe


if __name__ == "__main__":
    main()
