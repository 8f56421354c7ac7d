#!/usr/bin/env python3
"""Development service on loopback: the account API, server data and IP geolocation.

  mock_service.py [--host 127.0.0.1] [--port 8787] [--port-file FILE]

Prints "listening on http://HOST:PORT" once it accepts connections. Standard library only.

Routes live in ROUTES: (method, path) -> handler(req) returning (status, body). A body
that is a dict or list goes out as JSON, bytes/str as they are, None as no body.

Tests steer it through /_control/... (header "X-Mock-Control: 1" required, so the page's
own requests can never reach it):
  POST /_control/fault        {"path": "/api/v1/infos", "kind": K, "count": 1, ...}
        K: "status500" (valid reply, status 500), "error200" (error body, status 200;
           optional "code"), "empty204", "nonjson", "slow" ("delay_ms", then the normal reply),
           "stall" (the request is read and never answered, for "hold_ms", 120000 by default),
           "wireguard" (the reply's WireGuard data with the members of "set" replaced:
           hostile server data, e.g. {"set": {"addresses": ["10.66.0.2/32\\nPostUp = x"]}})
  POST /_control/expire-tokens   every token issued so far answers "invalid_session_token"
  POST /_control/reset           accounts, tokens and faults as at start
  GET  /_control/state           issued tokens, reset tokens, request log (reason, auth)
  POST /_control/geoip           {"ip": ..., "country": ..., ...} replaces the geolocation reply

With --release-dir DIR it also answers the website's update information,
  GET /updates/<app>/velto/<target>-<arch>?currentVersion=X
from the release directory that tools/update-server serves (the same rule: 200 with the
release's JSON, mandatory flag included, when it is newer than X, else 204).
"""
import argparse
import base64
import copy
import hashlib
import http.server
import json
import os
import re
import secrets
import select
import sys
import threading
import time
import urllib.parse

API = "/api/v1"
EMAIL = re.compile(r"^(?!\.)(?!.*\.\.)[A-Za-z0-9_'+\-.]*[A-Za-z0-9_+\-]@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$")


def seed_accounts():
    def dates(start, next_payment=None, cancelled=None, end=None):
        return {"start": start, "next_payment": next_payment, "cancelled": cancelled, "end": end}

    premium = {"slug": "kalmir-premium", "name": "Kalmir Premium", "connections": 5}
    basic = {"slug": "kalmir-basic", "name": "Kalmir Basic", "connections": 1}
    return [
        {"id": "u1", "login": "731946285013", "email": "demo@example.com", "password": "kalmir-demo-1",
         "subscriptions": [{"status": "active", "product": premium,
                            "date": dates("2026-01-15", next_payment="2027-01-15")}]},
        {"id": "u2", "login": "482915736021", "email": None, "password": None, "subscriptions": []},
        {"id": "u3", "login": "905318264477", "email": "expired@example.com", "password": "kalmir-expired-1",
         "subscriptions": [
             {"status": "expired", "product": basic, "date": dates("2024-03-01", end="2025-03-01")},
             {"status": "cancelled", "product": None,
              "date": dates("2025-04-01", cancelled="2025-06-20", end="2025-07-01")}]},
    ]


def public_key(name):
    return base64.b64encode(hashlib.sha256(name.encode()).digest()).decode()


def server(sid, n, load):
    return {"type": "server", "id": sid, "name": sid, "ip": f"{n[0]}", "ipv6": n[1],
            "key": public_key(sid), "load": load, "children": []}


def vpn_data():
    def city(cid, name, servers):
        return {"type": "city", "id": cid, "name": name, "children": servers}

    def country(code, cities):
        return {"type": "country", "id": code.lower(), "name": code, "children": cities}

    locations = [
        country("DE", [
            city("de-fra", "Frankfurt", [server("de-fra-01", ("192.0.2.11", "2001:db8:10::11"), 34),
                                         server("de-fra-02", ("192.0.2.12", "2001:db8:10::12"), 71)]),
            city("de-ber", "Berlin", [server("de-ber-01", ("192.0.2.21", "2001:db8:11::21"), 12)]),
        ]),
        country("NL", [
            city("nl-ams", "Amsterdam", [server("nl-ams-01", ("198.51.100.11", "2001:db8:20::11"), 55),
                                         server("nl-ams-02", ("198.51.100.12", "2001:db8:20::12"), 8)]),
        ]),
        country("US", [
            city("us-nyc", "New York", [server("us-nyc-01", ("203.0.113.11", "2001:db8:30::11"), 47)]),
            city("us-lax", "Los Angeles", [server("us-lax-01", ("203.0.113.21", "2001:db8:31::21"), 90)]),
        ]),
        country("JP", [
            city("jp-tyo", "Tokyo", [server("jp-tyo-01", ("203.0.113.31", "2001:db8:40::31"), 23)]),
        ]),
    ]
    return {
        "locations": locations,
        "wireguard": {
            "port": 51820,
            "presharedKey": public_key("preshared"),
            "addresses": ["10.66.0.2/32", "fd00:66::2/128"],
            "peerAddresses": ["10.66.0.1/32"],
            "dns": ["10.66.0.1"],
        },
    }


def error(status, code, message, **details):
    data = {"status": status}
    if details:
        data["details"] = details
    return status, {"code": code, "message": message, "data": data}


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.accounts = seed_accounts()
        self.tokens = {}          # token -> account id
        self.expired = set()      # tokens issued before an expire-tokens
        self.reset_tokens = {}    # reset token -> account id
        self.forgot_times = {}    # e-mail -> [times]
        self.faults = []          # [{path, kind, count, ...}]
        self.requests = []        # [{path, reason, auth, vpn}]
        self.lookups = []         # [{connection}] of each geolocation request
        self.geoip = {"ip": "198.51.100.200", "country": "Germany", "city": "Frankfurt", "isp": "Example Carrier"}

    def account(self, aid):
        return next(a for a in self.accounts if a["id"] == aid)

    def issue(self, account):
        token = secrets.token_urlsafe(32)
        self.tokens[token] = account["id"]
        return token

    def take_fault(self, path):
        for f in self.faults:
            if f["path"] == path and f.get("count", 1) > 0:
                f["count"] = f.get("count", 1) - 1
                return dict(f)
        return None


STATE = State()


class Request:
    def __init__(self, handler, body):
        self.handler = handler
        self.path = handler.path.split("?", 1)[0]
        self.body = body
        auth = handler.headers.get("authorization", "")
        self.token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None


def user_record(account):
    return {"login": account["login"], "email": account["email"],
            "subscriptions": copy.deepcopy(account["subscriptions"])}


def session(req):
    """(account, error reply): no token is (None, None); a bad one an error reply."""
    if req.token is None:
        return None, None
    aid = STATE.tokens.get(req.token)
    if aid is None or req.token in STATE.expired:
        return None, error(401, "invalid_session_token", "Your session has expired.")
    return STATE.account(aid), None


def need(body, **fields):
    for name, kind in fields.items():
        if not isinstance(body.get(name), kind):
            return error(400, "invalid_request", f"Missing or invalid field: {name}")
    return None


def api_infos(req):
    bad = need(req.body, reason=str)
    if bad:
        return bad
    vpn = req.body.get("vpn") if isinstance(req.body.get("vpn"), dict) else {}
    STATE.requests.append({"path": req.path, "reason": req.body["reason"], "auth": req.token is not None,
                           # What the client says of its tunnel, for tests to read back.
                           "vpn": {k: vpn.get(k) for k in ("isActivated", "isConnected", "state")}})
    account, bad = session(req)
    if bad:
        return bad
    return 200, {"user": user_record(account) if account else None, "vpn": vpn_data(),
                 "app": {"trackingId": "dev-tracking-1"}}


def api_login(req):
    bad = need(req.body, username=str, password=str)
    if bad:
        return bad
    name, password = req.body["username"].strip(), req.body["password"]
    for a in STATE.accounts:
        by_code = a["login"] == name and password == a["login"]
        by_mail = a["email"] and a["email"].lower() == name.lower() and a["password"] == password
        if by_code or by_mail:
            return 200, {"token": STATE.issue(a)}
    return error(401, "invalid_credentials", "Invalid login credentials.")


def api_logout(req):
    if req.token:
        STATE.tokens.pop(req.token, None)
    return 200, {"message": "Logged out"}


def api_forgot_password(req):
    bad = need(req.body, email=str)
    if bad:
        return bad
    mail = req.body["email"].strip().lower()
    if not EMAIL.match(mail):
        return error(400, "invalid_email", "The email address is not valid.")
    now = time.monotonic()
    recent = [t for t in STATE.forgot_times.get(mail, []) if now - t < 60]
    if len(recent) >= 3:
        return error(429, "rate_limit_exceeded", "Too many requests.")
    STATE.forgot_times[mail] = recent + [now]
    account = next((a for a in STATE.accounts if a["email"] and a["email"].lower() == mail), None)
    if account is None:
        return error(404, "user_not_found", "No account with this email address.")
    STATE.reset_tokens[secrets.token_hex(16)] = account["id"]
    return 200, {"message": "Reset link sent."}


def api_reset_password(req):
    bad = need(req.body, token=str, password=str)
    if bad:
        return bad
    aid = STATE.reset_tokens.get(req.body["token"])
    if aid is None:
        return error(400, "invalid_reset_token", "This reset link is invalid or has expired.")
    # A refused password leaves the link usable for another try.
    if len(req.body["password"]) < 8:
        return error(400, "weak_password", "Password must be at least 8 characters long.")
    del STATE.reset_tokens[req.body["token"]]
    account = STATE.account(aid)
    account["password"] = req.body["password"]
    return 200, {"message": "Password has been reset.", "token": STATE.issue(account)}


def api_change_password(req):
    bad = need(req.body, current_password=str, new_password=str)
    if bad:
        return bad
    account, bad = session(req)
    if bad:
        return bad
    if account is None:
        return error(401, "not_authenticated", "Please log in first.")
    if account["password"] is None or account["password"] != req.body["current_password"]:
        return error(400, "invalid_password", "The current password is incorrect.")
    if len(req.body["new_password"]) < 8:
        return error(400, "weak_password", "Password must be at least 8 characters long.")
    account["password"] = req.body["new_password"]
    # A new password ends every session of the account.
    for t in [t for t, aid in STATE.tokens.items() if aid == account["id"]]:
        del STATE.tokens[t]
    return 200, {"message": "Password changed."}


def api_assign_email(req):
    bad = need(req.body, email=str, password=str)
    if bad:
        return bad
    account, bad = session(req)
    if bad:
        return bad
    if account is None:
        return error(401, "not_authenticated", "Please log in first.")
    mail = req.body["email"].strip()
    if not EMAIL.match(mail):
        return error(400, "invalid_email", "The email address is not valid.")
    if account["email"]:
        return error(400, "email_already_assigned", "This account already has an email address.")
    if any(a["email"] and a["email"].lower() == mail.lower() for a in STATE.accounts):
        return error(409, "email_taken", "This email address is already in use.")
    if len(req.body["password"]) < 8:
        return error(400, "weak_password", "Password must be at least 8 characters long.")
    account["email"], account["password"] = mail, req.body["password"]
    return 200, {"message": "Email assigned."}


def geoip(req):
    # Recorded so tests can tell when the page looked its address up.
    STATE.lookups.append({"connection": req.handler.headers.get("connection")})
    return 200, dict(STATE.geoip)


def control_fault(req):
    f = dict(req.body)
    if f.get("kind") not in ("status500", "error200", "empty204", "nonjson", "slow", "stall", "wireguard") or "path" not in f:
        return 400, {"error": "need path and a known kind"}
    f.setdefault("count", 1)
    if f["count"] == 0:
        # Count 0 ends the faults still waiting on that path.
        STATE.faults = [g for g in STATE.faults if g["path"] != f["path"]]
    else:
        STATE.faults.append(f)
    return 200, {"ok": True}


def control_expire(req):
    STATE.expired.update(STATE.tokens)
    return 200, {"ok": True, "expired": len(STATE.expired)}


def control_reset(req):
    STATE.reset()
    return 200, {"ok": True}


def control_state(req):
    return 200, {"tokens": list(STATE.tokens), "reset_tokens": list(STATE.reset_tokens),
                 "requests": STATE.requests, "lookups": STATE.lookups}


def control_geoip(req):
    STATE.geoip = dict(req.body)
    return 200, {"ok": True}


ROUTES = {
    ("POST", API + "/infos"): api_infos,
    ("POST", API + "/login"): api_login,
    ("POST", API + "/logout"): api_logout,
    ("POST", API + "/forgot-password"): api_forgot_password,
    ("POST", API + "/reset-password"): api_reset_password,
    ("POST", API + "/change-password"): api_change_password,
    ("POST", API + "/assign-email"): api_assign_email,
    ("GET", "/geoip"): geoip,
}

CONTROL = {
    ("POST", "/_control/fault"): control_fault,
    ("POST", "/_control/expire-tokens"): control_expire,
    ("POST", "/_control/reset"): control_reset,
    ("GET", "/_control/state"): control_state,
    ("POST", "/_control/geoip"): control_geoip,
}

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "update-server"))
from update_server import release_info  # noqa: E402  (one rule for both servers)


def update_information(req):
    release_dir = getattr(req.handler.server, "release_dir", None)
    parts = [urllib.parse.unquote(p) for p in req.path.split("/") if p]
    if not release_dir or len(parts) != 4 or parts[2] != "velto":
        return 404, {"code": "not_found", "message": "Not found", "data": {"status": 404}}
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(req.handler.path).query)
    status, info = release_info(release_dir, parts[3], query.get("currentVersion", [""])[0],
                                req.handler.server.update_base)
    if status == 404:
        return 404, {"code": "not_found", "message": "Unknown platform", "data": {"status": 404}}
    return status, info


# Routes whose path is a prefix (e.g. "/updates/"): (method, prefix) -> handler.
PREFIX_ROUTES = {("GET", "/updates/"): update_information}


def find_route(method, path):
    if (method, path) in ROUTES:
        return ROUTES[(method, path)]
    for (m, prefix), fn in PREFIX_ROUTES.items():
        if m == method and path.startswith(prefix):
            return fn
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "kalmir-mock-service"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        # Never the headers: they carry the bearer token.
        sys.stderr.write("mock-service: " + (fmt % args) + "\n")

    def send(self, status, body, content_type="application/json"):
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
        elif isinstance(body, str):
            data = body.encode()
        else:
            data = body or b""
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(data)

    def stall(self, seconds):
        """Accepts the request and answers nothing until the client leaves or `seconds` pass."""
        self.close_connection = True
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.connection], [], [], min(left, 1.0))
            if ready and not self.connection.recv(4096):
                return

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if not raw:
            return {}
        value = json.loads(raw)
        if not isinstance(value, dict):
            raise ValueError("body is not an object")
        return value

    def handle_any(self):
        path = self.path.split("?", 1)[0]
        control = CONTROL.get((self.command, path))
        if control is not None and self.headers.get("X-Mock-Control") != "1":
            control = None
        route = control or find_route(self.command, path)
        if route is None:
            self.send(404, {"code": "not_found", "message": "Not found", "data": {"status": 404}})
            return
        try:
            body = self.body_json() if self.command == "POST" else {}
        except ValueError:
            self.send(*error(400, "invalid_request", "The request body is not a JSON object."))
            return
        with STATE.lock:
            fault = None if control else STATE.take_fault(path)
            if fault and fault["kind"] == "stall":
                route = None
            else:
                status, reply = route(Request(self, body))
        if route is None:
            return self.stall(fault.get("hold_ms", 120000) / 1000)
        if fault:
            kind = fault["kind"]
            if kind == "slow":
                time.sleep(fault.get("delay_ms", 3000) / 1000)
            elif kind == "status500":
                status = 500
            elif kind == "error200":
                status, reply = 200, error(503, fault.get("code", "maintenance"), "The service is under maintenance.")[1]
            elif kind == "empty204":
                status, reply = 204, None
            elif kind == "wireguard" and isinstance(reply, dict) and "vpn" in reply:
                reply = copy.deepcopy(reply)
                reply["vpn"]["wireguard"].update(fault.get("set", {}))
            elif kind == "nonjson":
                self.send(502, b"<html><body>502 Bad Gateway</body></html>", "text/html")
                return
        if isinstance(reply, tuple):  # (content type, bytes) from a file route
            self.send(status, reply[1], reply[0])
        else:
            self.send(status, reply)

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8787)
    ap.add_argument("--port-file")
    ap.add_argument("--release-dir", help="the update server's release directory (update information)")
    ap.add_argument("--update-base", default="http://127.0.0.1:8788",
                    help="the update server's address, for package links in the update information")
    opts = ap.parse_args()
    if opts.host not in ("127.0.0.1", "::1", "localhost"):
        ap.error("the development service listens on loopback only")
    httpd = http.server.ThreadingHTTPServer((opts.host, opts.port), Handler)
    httpd.release_dir = opts.release_dir and os.path.abspath(opts.release_dir)
    httpd.update_base = opts.update_base
    port = httpd.server_address[1]
    if opts.port_file:
        with open(opts.port_file, "w") as f:
            f.write(f"{port}\n")
    print(f"listening on http://{opts.host}:{port}", flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
