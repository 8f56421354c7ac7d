#!/usr/bin/env python3
"""Loopback update server for development runs and tests.

Serves, from a release directory:
  GET /updates/<app>/velto/<target>-<arch>?currentVersion=X
      -> 200 with <dir>/<target>-<arch>.json when its "version" is newer than X, else 204.
         "{{base}}" anywhere in that file is replaced by this server's base URL.
  GET /packages/<name>          -> the file <dir>/packages/<name>
  GET /packages/<name>?truncate=N
      -> announces the whole length but sends only N bytes (a broken download).

  update_server.py serve --dir DIR [--port 0] [--port-file FILE] [--throttle BYTES_PER_S]
                        [--stall-info N] [--hold-packages FILE]
      Prints "listening on http://127.0.0.1:PORT" once it accepts connections. --throttle
      sends packages slowly, so a download's progress can be watched. --stall-info reads the
      first N update-information requests and never answers them (a stalled server).
      --hold-packages sends the first byte of a package and the rest only once FILE exists
      (at most a minute later).
  update_server.py publish --dir DIR --package FILE --version V --secret-key KEY
                           [--platform linux-x86_64] [--notes TEXT] [--mandatory]
      Copies FILE into DIR/packages, signs it with minisign (the key made by
      `minisign -G -W`) and writes DIR/<platform>.json.
"""
import argparse
import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import select
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone

SEMVER = re.compile(r"^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$")


def version_key(text):
    m = SEMVER.match(text or "")
    if not m:
        return None
    pre = m.group(4)
    # A release sorts after every pre-release of the same version.
    pre_key = (1,) if pre is None else (0,) + tuple(
        (0, int(p), "") if p.isdigit() else (1, 0, p) for p in pre.split("."))
    return (int(m.group(1)), int(m.group(2)), int(m.group(3))) + (pre_key,)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "kalmir-update-server"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("update-server: " + (fmt % args) + "\n")

    def send(self, status, body=b"", content_type="application/octet-stream", length=None):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            package = content_type == "application/octet-stream"
            rate = getattr(self.server, "throttle", 0) if package else 0
            hold = getattr(self.server, "hold_packages", None) if package else None
            if hold and not os.path.exists(hold) and len(body) > 1:
                # The first byte, then the rest once the file exists: a transfer under way for
                # as long as a test needs, however loaded the machine is.
                self.wfile.write(body[:1])
                self.wfile.flush()
                for _ in range(3000):
                    if os.path.exists(hold):
                        break
                    time.sleep(0.02)
                self.wfile.write(body[1:])
            elif rate:
                step = max(1, rate // 10)
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.wfile.write(body)
        self.close_connection = True

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        root = self.server.root
        parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
        if len(parts) == 4 and parts[0] == "updates" and parts[2] == "velto":
            return self.update_info(root, parts[3], query.get("currentVersion", [""])[0])
        if len(parts) == 2 and parts[0] == "packages" and "/" not in parts[1] and not parts[1].startswith("."):
            path = os.path.join(root, "packages", parts[1])
            if not os.path.isfile(path):
                return self.send(404, b"no such package", "text/plain")
            with open(path, "rb") as f:
                data = f.read()
            if "truncate" in query:
                return self.send(200, data[: int(query["truncate"][0])], length=len(data))
            return self.send(200, data)
        self.send(404, b"not found", "text/plain")

    def stall(self, seconds=120):
        """Answers nothing until the client leaves or `seconds` pass."""
        self.close_connection = True
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.connection], [], [], min(left, 1.0))
            if ready and not self.connection.recv(4096):
                return

    def update_info(self, root, platform, current):
        with self.server.stall_lock:
            stalled = self.server.stall_info > 0
            self.server.stall_info -= stalled
        if stalled:
            return self.stall()
        status, info = release_info(root, platform, current, self.server.base_url)
        if status == 200:
            return self.send(200, json.dumps(info).encode(), "application/json")
        if status == 404:
            return self.send(404, b"unknown platform", "text/plain")
        self.send(status)


def release_info(root, platform, current, base_url):
    """(200, the release's JSON) when it is newer than `current`; (204, None) when there is
    none; (404, None) for a platform name that is not one. Shared with the mock service,
    which answers the same path on the website origin."""
    if not re.fullmatch(r"[A-Za-z0-9_]+-[A-Za-z0-9_]+", platform):
        return 404, None
    path = os.path.join(root, platform + ".json")
    if not os.path.isfile(path):
        return 204, None
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("{{base}}", base_url)
    info = json.loads(text)
    offered, have = version_key(info.get("version")), version_key(current)
    if offered is None or (have is not None and offered <= have):
        return 204, None
    return 200, info


def serve(args):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    httpd.daemon_threads = True
    httpd.root = os.path.abspath(args.dir)
    httpd.throttle = args.throttle
    httpd.hold_packages = args.hold_packages
    httpd.stall_info, httpd.stall_lock = args.stall_info, threading.Lock()
    port = httpd.server_address[1]
    httpd.base_url = "http://127.0.0.1:%d" % port
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("listening on " + httpd.base_url, flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


def publish(args):
    os.makedirs(os.path.join(args.dir, "packages"), exist_ok=True)
    name = "%s-%s" % (args.version, os.path.basename(args.package))
    target = os.path.join(args.dir, "packages", name)
    shutil.copyfile(args.package, target)
    sig = target + ".minisig"
    subprocess.run(["minisign", "-S", "-s", args.secret_key, "-m", target, "-x", sig,
                    "-t", "kalmir %s %s" % (args.version, args.platform)],
                   check=True, stdout=subprocess.DEVNULL)
    with open(sig, "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    info = {
        "version": args.version,
        "notes": args.notes,
        "pub_date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "mandatory": args.mandatory,
        "platforms": {args.platform: {"url": "{{base}}/packages/" + urllib.parse.quote(name),
                                      "signature": signature}},
    }
    with open(os.path.join(args.dir, args.platform + ".json"), "w", encoding="utf-8") as f:
        json.dump(info, f, indent=2)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--dir", required=True)
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--port-file")
    s.add_argument("--throttle", type=int, default=0)
    s.add_argument("--stall-info", type=int, default=0)
    s.add_argument("--hold-packages")
    s.set_defaults(func=serve)
    b = sub.add_parser("publish")
    b.add_argument("--dir", required=True)
    b.add_argument("--package", required=True)
    b.add_argument("--version", required=True)
    b.add_argument("--secret-key", required=True)
    b.add_argument("--platform", default="linux-x86_64")
    b.add_argument("--notes", default="")
    b.add_argument("--mandatory", action="store_true")
    b.set_defaults(func=publish)
    args = p.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
