"""A client of the security API for the tests: digest logins by hand (hashlib), payloads made and read
with `openssl enc`. Prints one line per step; the C++ test compares them."""
import hashlib
import http.client
import json
import re
import subprocess
import sys

HOST = "127.0.0.1"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def request(port, target, headers, source="127.0.0.1"):
    connection = http.client.HTTPConnection(HOST, port, timeout=10, source_address=(source, 0))
    connection.request("GET", target, headers=headers)
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status, {k.lower(): v for k, v in response.getheaders()}


def challenge(port, target, y_auth, source="127.0.0.1"):
    status, headers = request(port, target, {"Y-Auth": y_auth}, source)
    text = headers.get("www-authenticate", "")
    realm = re.search(r'realm="([^"]*)"', text)
    nonce = re.search(r'nonce="([^"]*)"', text)
    return status, (realm.group(1) if realm else ""), (nonce.group(1) if nonce else "")


def answer(port, target, user, password, y_auth, realm, nonce, source="127.0.0.1", extra=None):
    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"GET:{target}")
    response = md5(f"{ha1}:{nonce}:{ha2}")
    authorization = (f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{target}", '
                     f'response="{response}"')
    return request(port, target, dict(extra or {}, **{"Y-Auth": y_auth, "Authorization": authorization}), source)


def login(port, user, password, y_auth, target="/v2/login", extra=None):
    _, realm, nonce = challenge(port, target, y_auth)
    return answer(port, target, user, password, y_auth, realm, nonce, extra=extra)


def seal(user, password, text):
    out = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", md5(user), "-iv", md5(password)],
                         input=text.encode(), capture_output=True, check=True).stdout
    return out.hex()


def unseal(user, password, hex_text):
    out = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", md5(user), "-iv", md5(password)],
                         input=bytes.fromhex(hex_text), capture_output=True, check=True).stdout
    return out.decode()


def sequences(port):
    # A replay, an answer from another address, then a good login.
    _, realm, nonce = challenge(port, "/v2/login", "GetToken")
    status, headers = answer(port, "/v2/login", "admin1", "Admin#pw1", "GetToken", realm, nonce, "127.0.0.2")
    print("other address", status)
    _, realm, nonce = challenge(port, "/v2/login", "GetToken")
    status, headers = answer(port, "/v2/login", "admin1", "Admin#pw1", "GetToken", realm, nonce)
    print("first answer", status, len(headers.get("y-token", "")))
    status, headers = answer(port, "/v2/login", "admin1", "Admin#pw1", "GetToken", realm, nonce)
    print("replay", status)


def commands(port):
    sealed = seal("admin1", "Admin#pw1", "Editor#pw1")
    status, headers = login(port, "admin1", "Admin#pw1", f"SetCredentials:editor1:{sealed}:Editor")
    print("SetCredentials", status, headers.get("y-credentialsset"))
    status, headers = login(port, "admin1", "Admin#pw1", "ListUsers")
    users = json.loads(unseal("admin1", "Admin#pw1", headers["y-userlist"]))["users"]
    print("ListUsers", status, sorted(users), sorted(users["editor1"]))
    edit = seal("admin1", "Admin#pw1", json.dumps({"expiryEnabled": "true", "expiry": "90"}))
    status, headers = login(port, "admin1", "Admin#pw1", f"EditGlobalSettings:{edit}")
    print("EditGlobalSettings", status)
    status, headers = login(port, "admin1", "Admin#pw1", "GetGlobalSettings")
    settings = json.loads(unseal("admin1", "Admin#pw1", headers["y-globalsettings"]))["settings"]
    print("GetGlobalSettings", status, settings["expiry"], settings["expiryEnabled"])
    status, headers = login(port, "editor1", "Editor#pw1", "GetToken")
    print("editor", status, headers.get("y-usertype"))


def secured(port):
    status, headers = request(port, "/v1/login", {"Y-Auth": "GetSecured"})
    print("GetSecured", status, headers.get("y-secured"), headers.get("y-userpresent"))


def secure(port):
    sealed = seal("admin1", "Admin#pw1", "Viewer#pw1")
    status, headers = login(port, "admin1", "Admin#pw1", f"SetCredentials:viewer1:{sealed}:Viewer")
    print("SetCredentials", status, headers.get("y-credentialsset"))


def foreign_bytes(port):
    # http.client writes header text as Latin-1: "\xe9" goes out as the byte 0xE9.
    sealed = seal("admin1", "Admin#pw1", "Viewer#pw1")
    status, headers = login(port, "admin1", "Admin#pw1", f"SetCredentials:acc-\xe9t\xe9x:{sealed}:Viewer")
    print("Latin-1 name", status, headers.get("y-credentialsset"),
          headers.get("y-errinfo", "").endswith("Username must be UTF-8 text"))
    sealed = seal("admin1", "Admin#pw1", "Admin#pw2")
    status, headers = login(port, "admin1", "Admin#pw1", f"SetCredentials::{sealed}:",
                            extra={"Y-UUID": "\xff\xfe-uuid"})
    print("own password", status, headers.get("y-credentialsset"))
    sealed = seal("admin1", "Admin#pw2", "Viewer#pw1")
    status, headers = login(port, "admin1", "Admin#pw2", f"SetCredentials:viewer1:{sealed}:Viewer")
    print("next user", status, headers.get("y-credentialsset"))


if __name__ == "__main__":
    {"sequences": sequences, "commands": commands, "secured": secured, "secure": secure,
     "foreign_bytes": foreign_bytes}[sys.argv[1]](
        int(sys.argv[2]))
