#!/usr/bin/env python3
"""End-to-end tests of the program under Xvfb, driven through WebKitWebDriver.

Run inside an X server and a session bus, e.g.
  xvfb-run -a dbus-run-session -- shell_e2e.py --app build/src-velto/kalmir \
      --helper build/tests/e2e/kalmir_e2e_helper --artifacts build/artifacts CASE
Standard library only.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TITLE = "Kalmir"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, fn, timeout=20.0, interval=0.2):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = fn()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def process_ended(pid):
    """True once pid has exited or is a zombie; it may go between two looks at /proc."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def click_when_interactable(d, find, timeout=10.0):
    """Clicks the element find() names, again while WebDriver finds it covered or still moving
    (a screen sliding in, a toast fading), as a person waits before pressing."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return d.cmd("POST", f"/element/{find()}/click", {})
        except AssertionError as e:
            busy = "element not interactable" in str(e) or "element click intercepted" in str(e)
            if not busy or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class WebDriver:
    def __init__(self, env, app, args):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        try:
            wait_for("WebKitWebDriver", self._up, timeout=20)
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": app, "args": args}}}}
            reply = self._call("POST", "/session", caps, timeout=60)
            self.session = reply["sessionId"]
        except BaseException:
            self.close()
            raise

    def _up(self):
        try:
            self._call("GET", "/status", timeout=2)
            return True
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def cmd(self, method, path, body=None, timeout=30):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def script(self, source, *args):
        return self.cmd("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.cmd("POST", "/execute/async", {"script": source, "args": list(args)}, timeout=60)

    def invoke(self, cmd, payload=None):
        """Calls the bridge from the page; answers {ok, value}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__VELTO_INTERNALS__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));",
            cmd, payload if payload is not None else {})

    def close(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Env:
    def __init__(self, opts):
        self.opts = opts
        self.tmp = tempfile.mkdtemp(prefix="kalmir-e2e-")
        self.env = dict(os.environ)
        for name in ("runtime", "data", "cache", "config"):
            os.makedirs(os.path.join(self.tmp, name), mode=0o700)
        self.env.update({
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            # No daemon in these tests: keep the client away from a system one.
            "KALMIR_DAEMON_SOCKET": os.path.join(self.tmp, "runtime", "no-daemon.sock"),
            "NO_AT_BRIDGE": "1",
        })
        self.items = os.path.join(self.tmp, "tray-items")
        self.watcher = subprocess.Popen([opts.helper, "watcher", self.items], env=self.env,
                                        stdout=subprocess.PIPE, text=True)
        if self.watcher.stdout.readline().strip() != "ready":
            raise AssertionError("tray watcher did not start")
        self.driver = None

    def helper(self, *args):
        r = subprocess.run([self.opts.helper, *args], env=self.env, capture_output=True, text=True,
                           timeout=30)
        return r.returncode, r.stdout.strip()

    def window_state(self):
        _, out = self.helper("state", TITLE)
        parts = out.split()
        return parts[0] if parts else "none", int(parts[1]) if len(parts) > 1 else 0

    def start(self, *args):
        self.driver = WebDriver(self.env, self.opts.app, ["--automation", *args])
        # The page is there and its bridge answers.
        wait_for("the page", lambda: self.driver.script(
            "return document.readyState === 'complete' && !!window.__VELTO_INTERNALS__"), timeout=30)
        return self.driver

    def tray_items(self):
        code, out = self.helper("tray-items", self.items)
        return out.splitlines() if code == 0 else None

    def finish(self):
        if self.driver:
            self.driver.close()
        self.watcher.terminate()
        self.watcher.wait(10)
        shutil.rmtree(self.tmp, ignore_errors=True)


REMOTE_PAGE = b"<!doctype html><title>Kalmir</title><p>elsewhere</p>"


def serve_remote_page(body_for=lambda path: REMOTE_PAGE):
    """Plain http pages on loopback, from another origin than the program's own: body_for(path)
    gives each one."""
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = body_for(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


SHIFT_KEY = "\ue008"


def press(d, *keys, shift=False):
    """Real key presses through the driver, one after the other."""
    steps = [{"type": "keyDown", "value": SHIFT_KEY}] if shift else []
    for k in keys:
        steps += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
    if shift:
        steps.append({"type": "keyUp", "value": SHIFT_KEY})
    d.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
    d.cmd("DELETE", "/actions")


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


def case_page_and_bridge(e):
    d = e.start()
    expect(d.script("return window.__VELTO__ === true"), "__VELTO__ is not set")
    expect(d.script("return window.__VELTO_INTERNALS__.metadata.currentWindow.label") == "main",
           "wrong window label")
    expect(d.script("return location.href").startswith("velto://localhost/"), "page not from the scheme")
    r = d.invoke("vpn_is_daemon_connected")
    expect(r == {"ok": True, "value": False}, f"bridge round trip answered {r!r}")
    r = d.invoke("no_such_command")
    expect(r == {"ok": False, "value": "Command no_such_command not found"}, f"unknown name: {r!r}")
    # A granted core query answers through the plug-ins on the shell's backend.
    r = d.invoke("plugin:window|title")
    expect(r == {"ok": True, "value": "Kalmir"}, f"window title: {r!r}")
    r = d.invoke("plugin:app|version")
    expect(r == {"ok": True, "value": "1.14.3"}, f"app version: {r!r}")
    r = d.invoke("vpn_get_daemon_logs")
    expect(not r["ok"] and r["value"].startswith("invalid args `count` for command `vpn_get_daemon_logs`"),
           f"missing argument: {r!r}")
    # The window: 500 x 900, not resizable, shown.
    size = d.script("return [window.innerWidth, window.innerHeight]")
    expect(size == [500, 900], f"web view is {size}")
    wait_for("the window to be shown", lambda: e.window_state()[0] == "mapped")
    # For the screenshot: the page renders once its start-up settles (it waits for the
    # daemon up to 10 s); what it shows is the page's business, not asserted here.
    try:
        wait_for("the page to render", lambda: d.script(
            "return document.fonts.status === 'loaded' &&"
            " document.querySelectorAll('#root *, body > *').length > 12"), timeout=30)
    except AssertionError:
        pass
    time.sleep(2)
    os.makedirs(e.opts.artifacts, exist_ok=True)
    png = base64.b64decode(d.cmd("GET", "/screenshot"))
    with open(os.path.join(e.opts.artifacts, "e2e-main-window.png"), "wb") as f:
        f.write(png)
    if shutil.which("import"):  # ImageMagick: the whole screen, window frame included
        subprocess.run(["import", "-window", "root", os.path.join(e.opts.artifacts, "e2e-screen.png")],
                       env=e.env, check=False, timeout=30)


def case_events(e):
    d = e.start()
    # Page -> page through the event plug-in.
    got = d.async_script("""
        const done = arguments[arguments.length - 1];
        const I = window.__VELTO_INTERNALS__;
        const h = I.transformCallback(m => done(m));
        I.invoke('plugin:event|listen', {event: 'e2e-ping', target: {kind: 'Any'}, handler: h})
          .then(() => I.invoke('plugin:event|emit', {event: 'e2e-ping', payload: {n: 7}}))
          .catch(err => done({error: err}));""")
    expect(got.get("event") == "e2e-ping" and got.get("payload") == {"n": 7}, f"page event: {got!r}")
    # Native -> page: the daemon client reports the (missing) daemon every few seconds.
    got = d.async_script("""
        const done = arguments[arguments.length - 1];
        const I = window.__VELTO_INTERNALS__;
        const h = I.transformCallback(m => done(m));
        I.invoke('plugin:event|listen', {event: 'vpn-daemon-connection', target: {kind: 'Any'}, handler: h})
          .catch(err => done({error: err}));""")
    p = got.get("payload", {})
    expect(got.get("event") == "vpn-daemon-connection" and p.get("connected") is False
           and p.get("timestamp", "").endswith("+00:00"), f"native event: {got!r}")


def case_refusals(e):
    d = e.start()
    r = d.invoke("plugin:os|hostname")
    expect(r == {"ok": False, "value": "plugin:os|hostname not allowed on window main"}, f"hostname: {r!r}")
    r = d.invoke("plugin:window|close")
    expect(not r["ok"] and "not allowed" in r["value"], f"window close: {r!r}")
    expect(e.window_state()[0] == "mapped", "a refused command changed the window")

    # A page from another origin gets nothing.
    server = serve_remote_page()
    try:
        d.cmd("POST", "/url", {"url": f"http://127.0.0.1:{server.server_address[1]}/"})
        wait_for("the remote page", lambda: d.script(
            "return location.protocol === 'http:' && document.readyState === 'complete'"))
        expect(d.script("return Object.keys(window.__VELTO_INTERNALS__.plugins).length") == 0,
               "plug-in scripts ran in a remote page")
        for cmd in ("plugin:event|listen", "plugin:os|arch"):
            r = d.invoke(cmd, {"event": "x", "handler": 1})
            expect(r == {"ok": False, "value": f"{cmd} not allowed from a remote origin"}, f"{cmd}: {r!r}")
        r = d.invoke("vpn_connect")
        expect(r == {"ok": False, "value": "Command vpn_connect not allowed from a remote origin"},
               f"vpn_connect from remote: {r!r}")
        # Even a raw message that bypasses the page's helper is refused.
        got = d.async_script("""
            const done = arguments[arguments.length - 1];
            const I = window.__VELTO_INTERNALS__;
            const ok = I.transformCallback(v => done({ok: v}), true);
            const err = I.transformCallback(v => done({err: v}), true);
            window.webkit.messageHandlers.velto.postMessage(JSON.stringify(
                {cmd: 'plugin:os|arch', callback: ok, error: err, args: {}}));""")
        expect("err" in got, f"raw remote message: {got!r}")
    finally:
        server.shutdown()


# A frame's script posting straight to the bridge: an event the local page listens for.
FRAME_POST = ("<script>try{window.webkit.messageHandlers.velto.postMessage(JSON.stringify("
              "{cmd:'plugin:event|emit',callback:1,error:2,args:{event:'frame-leak',payload:'%s'}}))}"
              "catch(e){}</script>")


def case_frames(e):
    """Frames inside the program's page get nothing: no frame loads, none reaches the bridge."""
    seen = []

    def body_for(path):
        seen.append(path)
        if path.startswith("/top"):
            return b"<!doctype html><title>Kalmir</title><iframe src='/framed'></iframe>"
        if path.startswith("/framed"):
            return (FRAME_POST % "http" + "<img src='/framed-ran'>").encode()
        return b"x"

    server = serve_remote_page(body_for)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        d = e.start()
        # The page runs under its content policy: its own scripts render it.
        wait_for("the page to render", lambda: d.script(
            "return document.querySelectorAll('#root *').length > 12"), timeout=40)
        expect(d.script("return typeof window.__VELTO_INTERNALS__.plugins.storage.key") == "string",
               "the program's page has no storage key")
        got = d.async_script("""
            const done = arguments[arguments.length - 1];
            const I = window.__VELTO_INTERNALS__;
            window.__leaks = [];
            const h = I.transformCallback(m => window.__leaks.push(m.payload));
            I.invoke('plugin:event|listen', {event: 'frame-leak', target: {kind: 'Any'}, handler: h}).then(() => {
              for (const [attr, value] of arguments[0]) {
                const f = document.createElement('iframe');
                f.setAttribute(attr, value);
                document.body.appendChild(f);
              }
              done(true);
            }, err => done({error: err}));""", [
            ["src", base + "/framed?from=local"],
            ["src", "data:text/html," + FRAME_POST % "data"],
            ["srcdoc", FRAME_POST % "srcdoc"],
            ["src", "velto://localhost/index.html"],
        ])
        expect(got is True, f"listening: {got!r}")
        time.sleep(3)
        leaks = d.script("return window.__leaks")
        expect(leaks == [], f"frames reached the bridge: {leaks!r}")
        expect(not any(p.startswith("/framed") for p in seen), f"a frame of the local page loaded: {seen!r}")
        # The listener itself works: the page's own emit arrives.
        d.invoke("plugin:event|emit", {"event": "frame-leak", "payload": "top"})
        wait_for("the page's own event", lambda: d.script("return window.__leaks") == ["top"], timeout=10)

        # Any page of the window, not just ours: its frames load no document.
        d.cmd("POST", "/url", {"url": base + "/top"})
        wait_for("the remote page", lambda: d.script(
            "return location.pathname === '/top' && document.readyState === 'complete'"))
        time.sleep(2)
        expect("/framed-ran" not in seen, f"a frame's document loaded: {seen!r}")

        # Another page of the program's scheme gets no secrets.
        d.cmd("POST", "/url", {"url": "velto://evil/"})
        wait_for("velto://evil/", lambda: d.script(
            "return location.host === 'evil' && document.readyState === 'complete'"))
        plugins = d.script("return Object.keys((window.__VELTO_INTERNALS__ || {}).plugins || {})")
        expect(plugins == [], f"velto://evil/ got plug-in scripts: {plugins!r}")
    finally:
        server.shutdown()


def case_close_to_tray(e):
    d = e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    _, pid = e.window_state()
    expect(e.helper("close", TITLE)[0] == 0, "no window to close")
    wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
    time.sleep(1)
    expect(d.script("return 41 + 1") == 42, "the page is gone after closing")
    expect(pid == 0 or os.path.exists(f"/proc/{pid}"), "the process ended on close")
    items = wait_for("the tray", e.tray_items)
    expect(items == ["Open", "Close", "Quit"], f"tray menu {items!r}")
    # Tray Open / Close / Quit.
    expect(e.helper("tray-click", e.items, "Open")[0] == 0, "Open not clickable")
    wait_for("Open to show the window", lambda: e.window_state()[0] == "mapped")
    expect(e.helper("tray-click", e.items, "Close")[0] == 0, "Close not clickable")
    wait_for("Close to hide the window", lambda: e.window_state()[0] != "mapped")
    # The process may end before it answers the click.
    e.helper("tray-click", e.items, "Quit")
    if pid:
        wait_for("Quit to end the process", lambda: process_ended(pid))
        left = [n for n in os.listdir(e.env["XDG_RUNTIME_DIR"]) if n.startswith("velto-tray-")]
        expect(not left, f"tray images left behind: {left}")


def case_second_instance(e):
    e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    e.helper("close", TITLE)
    wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
    second = subprocess.run([e.opts.app, "--start-hidden"], env=e.env, timeout=30,
                            capture_output=True, text=True)
    expect(second.returncode == 0, f"second start exited {second.returncode}: {second.stderr}")
    wait_for("the first instance to show its window", lambda: e.window_state()[0] == "mapped")


def case_storage_persists(e):
    """The page's web storage outlives the process (the page keeps its state there)."""
    d = e.start()
    d.script("localStorage.setItem('e2e.key', 'kept'); return true")
    _, pid = wait_for("the window", lambda: e.window_state()[0] == "mapped" and e.window_state())
    items = wait_for("the tray", e.tray_items)
    expect("Quit" in items, f"tray menu {items!r}")
    e.helper("tray-click", e.items, "Quit")
    wait_for("Quit to end the process", lambda: process_ended(pid))
    d.close()
    e.driver = None
    d = e.start()
    value = d.script("return localStorage.getItem('e2e.key')")
    expect(value == "kept", f"web storage after a restart: {value!r}")
    where = os.path.join(e.env["XDG_DATA_HOME"], "com.anonymous.kalmir")
    expect(os.path.isdir(where) and os.listdir(where), f"no web view data under {where}")


SYSTEM_BUS_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "system-bus.conf")


def start_system_bus(bus_socket):
    """A private system bus listening on bus_socket; returns its process once it is up."""
    proc = subprocess.Popen(["dbus-daemon", "--config-file=" + SYSTEM_BUS_CONF,
                             "--address=unix:path=" + bus_socket, "--nofork"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the private system bus", lambda: os.path.exists(bus_socket))
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc


def start_sim(e, *args):
    """kalmird-sim on e's daemon socket with its fake systemd; returns it once it is ready."""
    r, w = os.pipe()
    proc = subprocess.Popen([e.opts.sim, "--socket", e.env["KALMIR_DAEMON_SOCKET"], "--fake-systemd",
                             "--ready-fd", str(w), *args], env=e.env, pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as ready:
        ok = ready.read(5) == "ready"
    if not ok:
        proc.kill()
        proc.wait()
    expect(ok, "kalmird-sim did not start")
    return proc


def start_daemon(e, *sim_args):
    """A private system bus and kalmird-sim on it, for the program e starts: (bus, sim)."""
    bus_socket = os.path.join(e.tmp, "system_bus_socket")
    bus = start_system_bus(bus_socket)
    e.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + bus_socket
    e.env["KALMIR_DAEMON_SOCKET"] = os.path.join(e.tmp, "runtime", "daemon.sock")
    try:
        return bus, start_sim(e, *sim_args)
    except BaseException:
        bus.terminate()
        bus.wait(10)
        raise


def case_daemon(e):
    """The whole road: page -> bridge -> daemon client -> kalmird-sim and back."""
    expect(e.opts.sim, "--sim is needed for this case")
    procs = list(start_daemon(e))
    try:
        d = e.start()
        wait_for("the daemon connection", lambda: d.invoke("vpn_is_daemon_connected")["value"] is True,
                 timeout=20)
        st = d.invoke("vpn_get_status")
        expect(st["ok"] and st["value"].get("state") == "Disconnected", f"status {st!r}")
        expect(d.invoke("vpn_is_service_running") == {"ok": True, "value": True}, "service not running")
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(10)


def case_start_hidden(e):
    d = e.start("--start-hidden")
    items = wait_for("the tray", e.tray_items)
    expect(items == ["Open", "Close", "Quit"], f"tray menu {items!r}")
    time.sleep(1.5)
    expect(e.window_state()[0] != "mapped", "window shown despite --start-hidden")
    expect(d.invoke("vpn_is_daemon_connected")["ok"], "the bridge does not answer while hidden")


def post_raw(d, text_js, with_ids):
    """Posts a raw message built by text_js (JavaScript giving a string, with OK and ERR as
    the callback ids) on the bridge's handler. With ids, waits for the answer."""
    if not with_ids:
        d.script("window.webkit.messageHandlers.velto.postMessage(" + text_js.replace("OK", "0")
                 .replace("ERR", "0") + "); return true")
        return None
    return d.async_script("""
        const done = arguments[arguments.length - 1];
        const I = window.__VELTO_INTERNALS__;
        const OK = I.transformCallback(v => done({ok: v}), true);
        const ERR = I.transformCallback(v => done({err: v}), true);
        window.webkit.messageHandlers.velto.postMessage(""" + text_js + ");")


DEEP_JS = "'{\"x\":' + '['.repeat(100000) + ']'.repeat(100000) + ',\"y\":1'"


def expect_hostile_messages_handled(e, d, where):
    # No callback ids: nothing to answer, the message is dropped.
    post_raw(d, DEEP_JS + " + '}'", with_ids=False)
    # With ids after the deep member: answered with the reason.
    got = post_raw(d, DEEP_JS + " + ',\"cmd\":\"vpn_is_daemon_connected\",\"callback\":' + OK + "
                   "',\"error\":' + ERR + '}'", with_ids=True)
    expect("err" in got and "nested deeper" in got["err"], f"deep message from {where}: {got!r}")
    # A lone surrogate in an argument: the promise settles with an error.
    r = d.invoke("vpn_is_daemon_connected", {"s": "\ud800"})
    expect(not r["ok"] and "surrogate" in r["value"], f"lone surrogate from {where}: {r!r}")
    # The same surrogate written as it is, not escaped, before the ids: answered all the same.
    got = post_raw(d, "'{\"cmd\":\"vpn_is_daemon_connected\",\"args\":{\"s\":\"\\uD800\"},\"callback\":' + OK + "
                   "',\"error\":' + ERR + '}'", with_ids=True)
    expect("err" in got and "surrogate" in got["err"], f"raw lone surrogate from {where}: {got!r}")
    # The program is still there and answers.
    expect(d.script("return 41 + 1") == 42, f"the page is gone after messages from {where}")
    expect(e.window_state()[0] == "mapped", f"the window is gone after messages from {where}")


def case_hostile_messages(e):
    """Messages that used to crash or strand the page: answered or dropped, the program runs on."""
    d = e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    expect_hostile_messages_handled(e, d, "the local page")
    r = d.invoke("vpn_is_daemon_connected")
    expect(r == {"ok": True, "value": False}, f"bridge after hostile messages: {r!r}")

    server = serve_remote_page()
    try:
        d.cmd("POST", "/url", {"url": f"http://127.0.0.1:{server.server_address[1]}/"})
        wait_for("the remote page", lambda: d.script(
            "return location.protocol === 'http:' && document.readyState === 'complete'"))
        expect_hostile_messages_handled(e, d, "a remote page")
    finally:
        server.shutdown()


def case_second_instance_bounds(e):
    """Idle connections to the hand-over socket neither block the running instance nor let a
    second start slip past; a second start that cannot hand over ends with a message."""
    e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    e.helper("close", TITLE)
    wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
    sock_path = os.path.join(e.env["XDG_RUNTIME_DIR"], "com.anonymous.kalmir.sock")
    idle = []
    try:
        for _ in range(20):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(sock_path)
            except BlockingIOError:
                pass
            idle.append(s)
        second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True, text=True)
        expect(second.returncode == 0, f"second start beside idle connections exited {second.returncode}: "
               f"{second.stderr}")
        wait_for("the first instance to show its window", lambda: e.window_state()[0] == "mapped")
    finally:
        for s in idle:
            s.close()
    # Something else listens at the socket's path and answers nothing (the running instance
    # leaves a live socket there alone): the second start ends, it does not run beside it.
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        silent.bind(sock_path + ".e2e")
        silent.listen(8)
        os.rename(sock_path + ".e2e", sock_path)
        started = time.monotonic()
        second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True, text=True)
        expect(second.returncode == 1 and "not started" in second.stderr,
               f"second start without a hand-over: {second.returncode} {second.stderr!r}")
        expect(time.monotonic() - started < 15, "the refused second start took too long")
    finally:
        silent.close()
    expect(e.driver.script("return 41 + 1") == 42, "the first instance is gone")


def case_navigation(e):
    """The page cannot take its window to another origin (a link, location.href, a meta
    refresh, window.open): the window keeps the program's page, which goes on answering."""
    seen = []
    server = serve_remote_page(lambda path: seen.append(path) or REMOTE_PAGE)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        d = e.start()
        wait_for("the window", lambda: e.window_state()[0] == "mapped")
        start = d.script("return location.href")
        d.script("""
            for (const [id, target] of [['e2e-away', ''], ['e2e-blank', '_blank']]) {
              const a = document.createElement('a');
              a.id = id;
              a.href = arguments[0] + '/' + id;
              if (target) a.target = target;
              a.textContent = id;
              a.style = 'position:fixed;left:0;top:' + (target ? 60 : 0) +
                'px;z-index:2147483647;padding:16px;background:#fff';
              document.body.appendChild(a);
            }
            window.__e2eMarker = 1;
            return true;""", base)
        for link in ("e2e-away", "e2e-blank"):
            click_when_interactable(d, lambda link=link: next(iter(d.cmd(
                "POST", "/element", {"using": "css selector", "value": "#" + link}).values())))
        d.script("location.href = arguments[0] + '/href'; return true", base)
        d.script("""
            const m = document.createElement('meta');
            m.httpEquiv = 'refresh';
            m.content = '0;url=' + arguments[0] + '/refresh';
            document.head.appendChild(m);
            window.open(arguments[0] + '/open');
            return true;""", base)
        time.sleep(3)
        expect(seen == [], f"the window loaded another origin: {seen!r}")
        expect(d.script("return location.href") == start, "the window left the program's page")
        expect(d.script("return window.__e2eMarker") == 1, "the page was loaded again")
        handles = d.cmd("GET", "/window/handles")
        expect(len(handles) == 1, f"windows: {handles!r}")
        r = d.invoke("vpn_is_daemon_connected")
        expect(r == {"ok": True, "value": False}, f"the page after the attempts: {r!r}")
    finally:
        server.shutdown()


def case_replaced_lock(e):
    """The running instance's lock file removed, or another put in its place, then its socket,
    then both: a second start still hands over and ends, and does not run beside the first,
    also while the first is stopped."""
    e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    lock = os.path.join(e.env["XDG_RUNTIME_DIR"], "com.anonymous.kalmir.lock")
    expect(os.path.exists(lock), f"no instance lock at {lock}")
    for replace in (False, True):
        e.helper("close", TITLE)
        wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
        os.unlink(lock)
        if replace:
            open(lock, "w").close()
        how = "replaced" if replace else "removed"
        try:
            second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True, text=True)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"a second start runs beside the first (lock {how})")
        expect(second.returncode == 0, f"second start beside a {how} lock exited {second.returncode}: "
               f"{second.stderr}")
        wait_for("the first instance to show its window", lambda: e.window_state()[0] == "mapped")
    # It takes its socket back as well, and a start right after the removal waits for it.
    for gone in (("sock",), ("lock", "sock")):
        e.helper("close", TITLE)
        wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
        for name in gone:
            os.unlink(os.path.join(e.env["XDG_RUNTIME_DIR"], f"com.anonymous.kalmir.{name}"))
        for which in ("right after", "later"):
            try:
                second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True,
                                        text=True)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"a start {which} runs beside the first ({' and '.join(gone)} removed)")
            expect(second.returncode == 0, f"start {which} the removal of {gone}: "
                   f"{second.returncode} {second.stderr!r}")
        wait_for("the first instance to show its window", lambda: e.window_state()[0] == "mapped")
    # Stopped, it cannot put them back: a start is refused rather than run beside it, and once
    # it goes on, the next start hands over.
    _, pid = e.window_state()
    e.helper("close", TITLE)
    wait_for("the window to hide", lambda: e.window_state()[0] != "mapped")
    os.kill(pid, signal.SIGSTOP)
    try:
        # The signal takes a moment to reach every thread; the watching one would put the files
        # back before that.
        def stopped():
            # A thread that ends meanwhile leaves its entry before we read it.
            for t in os.listdir(f"/proc/{pid}/task"):
                try:
                    with open(f"/proc/{pid}/task/{t}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] not in "tT":
                            return False
                except FileNotFoundError:
                    continue
            return True
        wait_for("the instance to stop", stopped)
        for name in ("lock", "sock"):
            os.unlink(os.path.join(e.env["XDG_RUNTIME_DIR"], f"com.anonymous.kalmir.{name}"))
        try:
            second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True, text=True)
        except subprocess.TimeoutExpired:
            raise AssertionError("a start runs beside a stopped instance whose files were removed")
        expect(second.returncode == 1 and "not started" in second.stderr,
               f"start beside a stopped instance: {second.returncode} {second.stderr!r}")
    finally:
        os.kill(pid, signal.SIGCONT)
    second = subprocess.run([e.opts.app], env=e.env, timeout=30, capture_output=True, text=True)
    expect(second.returncode == 0, f"start after the instance went on: {second.returncode} {second.stderr!r}")
    wait_for("the first instance to show its window", lambda: e.window_state()[0] == "mapped")
    expect(e.driver.script("return 41 + 1") == 42, "the first instance is gone")


def case_small_screen(e):
    """On a screen lower than the window (run with 1366x768 and 1024x600 screens), the window
    fits inside it, the tab bar is on the screen and Settings opens; the screens scroll."""
    d = e.start()
    wait_for("the window", lambda: e.window_state()[0] == "mapped")
    wait_for("the tabs", lambda: d.script("return document.querySelectorAll('[role=tab]').length === 3"),
             timeout=40)
    screen = d.script("return [screen.width, screen.height]")
    expect(screen[1] < 900, f"the screen {screen} is not lower than the window")
    time.sleep(1)
    rect = d.cmd("GET", "/window/rect")
    expect(rect["x"] >= 0 and rect["y"] >= 0 and rect["x"] + rect["width"] <= screen[0]
           and rect["y"] + rect["height"] <= screen[1], f"the window {rect} is not inside the screen {screen}")
    size = d.script("return [window.innerWidth, window.innerHeight]")
    expect(size[0] == 500 and size[1] <= screen[1], f"the web view is {size}")
    inside = """
        const t = document.querySelector(`[role=tab][aria-label='${arguments[0]}']`);
        const r = t && t.getBoundingClientRect();
        return !!r && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;"""
    expect(d.script(inside, "Settings"), "the Settings tab is outside the window")
    shot = lambda name: open(os.path.join(e.opts.artifacts, f"e2e-small-screen-{name}.png"), "wb").write(
        base64.b64decode(d.cmd("GET", "/screenshot")))
    os.makedirs(e.opts.artifacts, exist_ok=True)
    # Nothing above the home screen's power switch runs into it, and it scrolls into view above
    # the tab bar.
    home = d.script("""
        const s = document.querySelector('[data-testid=vpn-switch]');
        const b = s.querySelector('button').getBoundingClientRect();
        const tab = [...document.querySelectorAll('[data-tab]')].find(t => t.getClientRects().length > 0);
        const into = [...tab.querySelectorAll('button, select, span, p, h1, h2, svg')]
          .filter(el => !s.contains(el) && !el.contains(s))
          .map(el => [el.getBoundingClientRect(), el.textContent.trim().slice(0, 30)])
          .filter(([r]) => r.height > 0 && r.top < b.top && r.bottom > b.top + 1)
          .map(([r, text]) => text || ('at ' + Math.round(r.top)));
        s.scrollIntoView({block: 'end'});
        const r = s.querySelector('button').getBoundingClientRect();
        const bar = document.querySelector('[role=tablist]').getBoundingClientRect();
        return {into, reached: r.bottom <= bar.top + 1};""")
    expect(home["into"] == [], f"over the power switch: {home['into']!r}")
    expect(home["reached"], "the power switch cannot be scrolled above the tab bar")
    time.sleep(1)
    shot("home")
    click_when_interactable(d, lambda: next(iter(d.cmd(
        "POST", "/element", {"using": "css selector", "value": "[role=tab][aria-label='Settings']"}).values())))
    wait_for("the settings page", lambda: d.script("return !!document.querySelector('[data-testid=settings-theme]')"))
    # Whatever is longer than the window scrolls, and the tab bar stays where it is.
    scrolled = d.script("""
        const rows = [...document.querySelectorAll('[data-testid^=settings-]')];
        const last = rows[rows.length - 1];
        last.scrollIntoView({block: 'end'});
        const r = last.getBoundingClientRect();
        return r.bottom <= window.innerHeight + 1;""")
    expect(scrolled, "the end of the settings page cannot be reached")
    expect(d.script(inside, "Settings") and d.script(inside, "Home"), "the tab bar left the window")
    shot("settings")


CASES = {
    "page_and_bridge": case_page_and_bridge,
    "events": case_events,
    "refusals": case_refusals,
    "frames": case_frames,
    "close_to_tray": case_close_to_tray,
    "second_instance": case_second_instance,
    "start_hidden": case_start_hidden,
    "daemon": case_daemon,
    "storage_persists": case_storage_persists,
    "hostile_messages": case_hostile_messages,
    "second_instance_bounds": case_second_instance_bounds,
    "navigation": case_navigation,
    "replaced_lock": case_replaced_lock,
    "small_screen": case_small_screen,
}


def run_cases(cases, make_env=None, sim_help=None, add_args=None, skip=None):
    """The command line every suite shares: the program, the helper, the artifacts folder,
    kalmird-sim and one case name; `skip` may return a reason to leave the case out."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--helper", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--sim", required=sim_help is None, help=sim_help)
    if add_args:
        add_args(ap)
    ap.add_argument("case", choices=sorted(cases))
    opts = ap.parse_args()
    try:
        reason = skip(opts) if skip else None
        if reason:
            print(f"{opts.case}: skipped ({reason})")
            return
        e = (make_env or Env)(opts)
        try:
            cases[opts.case](e)
        finally:
            e.finish()
    except AssertionError as err:
        print(f"FAIL: {err}", file=sys.stderr)
        sys.exit(1)
    print(f"{opts.case}: ok")


if __name__ == "__main__":
    run_cases(CASES, sim_help="kalmird-sim, for the daemon case")
