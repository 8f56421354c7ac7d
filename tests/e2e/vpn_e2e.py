#!/usr/bin/env python3
"""End-to-end tests of the VPN road: the real program with kalmird-sim and the development
service, driven through WebKitWebDriver under Xvfb.

  xvfb-run -a dbus-run-session -- vpn_e2e.py --app build/src-velto/kalmir \\
      --helper build/tests/e2e/kalmir_e2e_helper --sim build/kalmird-sim/kalmird-sim \\
      --artifacts build/artifacts CASE
Standard library only; the shared pieces come from shell_e2e.py.
"""
import base64
import fcntl
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as e2e  # noqa: E402
from shell_e2e import expect, wait_for  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MOCK = os.path.join(ROOT, "tools", "mock-service", "mock_service.py")
# The development page talks to this address (its build default).
SERVICE_PORT = 8787

TUNNELED_IPV4 = [
    "1.0.0.0/8", "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3",
    "64.0.0.0/2", "128.0.0.0/3", "160.0.0.0/5", "168.0.0.0/6", "172.0.0.0/12", "172.32.0.0/11", "172.64.0.0/10",
    "172.128.0.0/9", "173.0.0.0/8", "174.0.0.0/7", "176.0.0.0/4", "192.0.0.0/9", "192.128.0.0/11",
    "192.160.0.0/13", "192.169.0.0/16", "192.170.0.0/15", "192.172.0.0/14", "192.176.0.0/12", "192.192.0.0/10",
    "193.0.0.0/8", "194.0.0.0/7", "196.0.0.0/6", "200.0.0.0/5", "208.0.0.0/4",
]


class World:
    """A private system bus, kalmird-sim on it and the development service, around one Env."""

    def __init__(self, env, sim_args=()):
        self.e = env
        self.procs = {}
        self.lock = None
        self.config_out = os.path.join(env.tmp, "sim-config.json")
        self.sim_args = ["--config-out", self.config_out, *sim_args]
        self.procs["bus"], self.procs["sim"] = e2e.start_daemon(env, *self.sim_args)
        # One service on this port per machine: the account tests take the same lock.
        self.lock = open(f"/tmp/kalmir-mock-service-{SERVICE_PORT}.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        wait_for("the development service", self.start_service, timeout=120, interval=1)

    def start_service(self):
        # A `make run` may hold the port without the lock: try again until it is ours.
        proc = subprocess.Popen([sys.executable, MOCK, "--port", str(SERVICE_PORT)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if proc.stdout.readline().startswith("listening"):
            self.procs["mock"] = proc
            return True
        proc.wait(5)
        return False

    def start_sim(self):
        self.procs["sim"] = e2e.start_sim(self.e, *self.sim_args)

    def stop_sim(self):
        p = self.procs.pop("sim")
        p.terminate()
        p.wait(10)

    def state(self):
        req = urllib.request.Request(f"http://127.0.0.1:{SERVICE_PORT}/_control/state", headers={"X-Mock-Control": "1"})
        try:
            with urllib.request.urlopen(req, timeout=5) as r:
                return json.loads(r.read())
        except OSError:
            return None

    def fault(self, **fault):
        req = urllib.request.Request(f"http://127.0.0.1:{SERVICE_PORT}/_control/fault", method="POST",
                                     data=json.dumps(fault).encode(),
                                     headers={"X-Mock-Control": "1", "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            r.read()

    def lookups(self):
        return (self.state() or {}).get("lookups", [])

    def infos(self):
        return [r for r in (self.state() or {}).get("requests", []) if r.get("path", "").endswith("/infos")]

    def config(self):
        try:
            with open(self.config_out) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def close(self):
        for p in reversed(list(self.procs.values())):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.lock:
            self.lock.close()


# ---- the page ------------------------------------------------------------------------------

def switch_state(d):
    return d.script("const s = document.querySelector('[data-testid=vpn-switch]'); return s && s.dataset.state")


def wait_switch(d, state, timeout=20):
    wait_for(f"the switch to show {state}", lambda: switch_state(d) == state, timeout=timeout)


def element(d, css):
    found = d.cmd("POST", "/element", {"using": "css selector", "value": css})
    return next(iter(found.values()))


def click(d, css):
    e2e.click_when_interactable(d, lambda: element(d, css))


def press_switch(d):
    click(d, "[data-testid=vpn-switch] button")


def press_switch_by_keyboard(d):
    """Focus on the switch, then a real Space through the driver."""
    d.script("document.querySelector('[data-testid=vpn-switch] button').focus(); return true")
    e2e.press(d, " ")


def switch_aria(d):
    return d.script("const b = document.querySelector('[data-testid=vpn-switch] button');"
                    " return [b.getAttribute('aria-checked'), b.getAttribute('aria-disabled')]")


def refresh_account(d, w):
    """The account tab's refresh, then back home; returns once the service has answered it."""
    asked = len(w.infos())
    open_tab(d, "Account")
    click_button(d, "Refresh Account Data")
    wait_for("the refresh", lambda: len(w.infos()) > asked, timeout=10)
    open_tab(d, "Home")
    wait_home(d)


def choose(d, list_name, value):
    d.script("""
        const sel = document.querySelector(`[data-testid=location-${arguments[0]}]`);
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(sel, arguments[1]);
        sel.dispatchEvent(new Event('change', {bubbles: true}));
        return true;""", list_name, value)


def text_of(d, testid):
    return d.script(f"const n = document.querySelector('[data-testid={testid}]'); return n ? n.textContent : null")


def toasts(d):
    return d.script("return [...document.querySelectorAll('[data-testid=toast]')].map(t => t.textContent)")


def open_tab(d, label):
    click(d, f'[role=tab][aria-label="{label}"]')


def wait_home(d):
    wait_for("the home screen with servers", lambda: d.script(
        "return !!document.querySelector('[data-testid=vpn-switch]') && !!document.querySelector('[data-testid=location-country]')"),
        timeout=40)


def button_with(d, label):
    return d.script("return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === arguments[0])", label)


def click_button(d, label):
    wait_for(f"the button {label!r}", lambda: button_with(d, label))
    found = d.cmd("POST", "/element", {"using": "xpath", "value": f"//button[normalize-space(.)='{label}']"})
    d.cmd("POST", f"/element/{next(iter(found.values()))}/click", {})


def text_shown(d, text):
    return d.script("return document.body.innerText.includes(arguments[0])", text)


def sign_in(d, username, password):
    """Signs in through the account tab's form."""
    open_tab(d, "Account")
    field = '[aria-label="Email or login code"]'
    wait_for("the sign-in form", lambda: d.script("return !!document.querySelector(arguments[0])", field))
    for css, value in ((field, username), ('[aria-label="Password"]', password)):
        d.cmd("POST", f"/element/{element(d, css)}/value", {"text": value})
    click_button(d, "Sign In")
    wait_for("the signed-in account page", lambda: text_shown(d, "Account Information"), timeout=20)


def quit_program(e, d):
    _, pid = wait_for("the window", lambda: e.window_state()[0] == "mapped" and e.window_state())
    wait_for("the tray", e.tray_items)
    e.helper("tray-click", e.items, "Quit")
    wait_for("Quit to end the process", lambda: e2e.process_ended(pid))
    d.close()
    e.driver = None


def screenshot(e, d, name):
    os.makedirs(e.opts.artifacts, exist_ok=True)
    with open(os.path.join(e.opts.artifacts, name), "wb") as f:
        f.write(base64.b64decode(d.cmd("GET", "/screenshot")))


def start_signed_in(e):
    """The program started and signed in to the demo account, on the home screen."""
    d = e.start()
    wait_home(d)
    sign_in(d, "demo@example.com", "kalmir-demo-1")
    open_tab(d, "Home")
    wait_home(d)
    return d


# ---- cases ---------------------------------------------------------------------------------

def expect_config(w, endpoint):
    c = wait_for("kalmird-sim to take a configuration", w.config)
    expect(c["endpoint"] == endpoint, f"endpoint {c['endpoint']!r}, wanted {endpoint!r}")
    expect(c["mtu"] == 1420 and c["keepalive"] == 25, f"mtu {c['mtu']}, keepalive {c['keepalive']}")
    expect(c["allowed_ips"] == ["10.66.0.1/32", *TUNNELED_IPV4, "::/0"], f"allowed IPs {c['allowed_ips']}")
    expect(c["addresses"] == ["10.66.0.2/32", "fd00:66::2/128"] and c["dns"] == ["10.66.0.1"], f"interface {c!r}")
    expect(c["has_preshared_key"], "no preshared key")
    return c


def case_connect_flows(e):
    w = World(e)
    try:
        d = e.start()
        wait_home(d)
        wait_switch(d, "disconnected")
        sign_in(d, "demo@example.com", "kalmir-demo-1")
        open_tab(d, "Home")
        choose(d, "country", "nl")
        wait_for("the breadcrumb of the chosen server",
                 lambda: (text_of(d, "location-breadcrumb") or "").endswith("\u203a Amsterdam \u203a 198.51.100.11"))
        seen = len(w.lookups())

        # On: the builder's configuration reaches the daemon; speed shows the simulated rates.
        press_switch(d)
        expect_config(w, "198.51.100.11:51820")
        wait_switch(d, "connected")
        wait_for("the speed line", lambda: text_of(d, "speed-line") == "122.1 KB/s400.4 KB/s", timeout=10)
        wait_for("a lookup after the start", lambda: len(w.lookups()) == seen + 1)
        expect(all((r.get("connection") or "").lower() == "close" for r in w.lookups()), f"lookups {w.lookups()}")

        # Off.
        press_switch(d)
        wait_switch(d, "disconnected")
        expect(text_of(d, "speed-line") == "", "speed shown while disconnected")
        wait_for("a lookup after the stop", lambda: len(w.lookups()) == seen + 2)

        # On again, then the daemon goes away: the switch shows the error; the next refresh tells the user.
        press_switch(d)
        wait_switch(d, "connected")
        wait_for("a lookup after the second start", lambda: len(w.lookups()) == seen + 3)
        w.stop_sim()
        wait_switch(d, "error", timeout=30)
        # Nothing is shown by itself; the next account refresh runs the reconciler, which tells.
        asked = len(w.infos())
        open_tab(d, "Account")
        click_button(d, "Refresh Account Data")
        wait_for("the refresh", lambda: len(w.infos()) > asked, timeout=10)
        wait_for("the toast", lambda: any("Error: Temporary not available" in t for t in toasts(d)), timeout=20)
        open_tab(d, "Home")

        # Back: the tunnel is started again without a press.
        os.remove(w.config_out)
        w.start_sim()
        expect_config(w, "198.51.100.11:51820")
        wait_switch(d, "connected", timeout=30)
        wait_for("a lookup after the restart", lambda: len(w.lookups()) == seen + 4)

        # Quit with the VPN on; the next start brings the tunnel back.
        quit_program(e, d)
        os.remove(w.config_out)
        d = e.start()
        expect_config(w, "198.51.100.11:51820")
        wait_home(d)
        wait_switch(d, "connected", timeout=30)
        wait_for("a lookup after start-up", lambda: len(w.lookups()) == seen + 5)
    finally:
        w.close()


def case_home_screens(e):
    """The home screen disconnected, connecting and connected, light and dark, English and German."""
    w = World(e, ["--handshake-ms", "3000"])
    try:
        d = e.start()
        for theme in ("light", "dark"):
            for locale, tag in (("en_US", "en"), ("de_DE", "de")):
                d.script("localStorage.setItem('theme.preference', arguments[0]);"
                         " localStorage.setItem('app.locale', arguments[1]); return true", theme, locale)
                d.cmd("POST", "/refresh", {})
                wait_home(d)
                wait_switch(d, "disconnected")
                choose(d, "country", "de")
                wait_for("the breadcrumb", lambda: (text_of(d, "location-breadcrumb") or "").endswith("192.0.2.11"))
                auto = "Automatic" if tag == "en" else "Automatisch"
                expect(d.script("return document.querySelector('[data-testid=location-city]').options[0].textContent") == auto,
                       f"{locale}: the automatic option")
                time.sleep(0.6)
                screenshot(e, d, f"home-disconnected-{theme}-{tag}.png")
                press_switch(d)
                wait_switch(d, "connecting")
                time.sleep(1.0)
                screenshot(e, d, f"home-connecting-{theme}-{tag}.png")
                wait_switch(d, "connected", timeout=20)
                wait_for("the speed line", lambda: "/s" in (text_of(d, "speed-line") or ""), timeout=10)
                time.sleep(0.6)
                screenshot(e, d, f"home-connected-{theme}-{tag}.png")
                press_switch(d)
                wait_switch(d, "disconnected", timeout=20)
    finally:
        w.close()


# Lines a hostile service would have the daemon write into its configuration file.
HOSTILE_WIREGUARD = {
    "addresses": ["10.66.0.2/32\nPostUp = touch /tmp/kalmir-e2e-injected"],
    "peerAddresses": ["10.66.0.1/32\n[Peer]\nPublicKey = " + "A" * 43 + "=\nAllowedIPs = 0.0.0.0/0"],
    "presharedKey": "A" * 42 + "=,",
}


def case_hostile_wireguard(e):
    """Hostile WireGuard data from the service: the account works, the start fails, the daemon hears nothing."""
    w = World(e)
    try:
        w.fault(path="/api/v1/infos", kind="wireguard", count=1000, set=HOSTILE_WIREGUARD)
        d = e.start()
        wait_home(d)
        wait_switch(d, "disconnected")
        sign_in(d, "demo@example.com", "kalmir-demo-1")
        expect(text_shown(d, "demo@example.com"), "the account page without the account")
        open_tab(d, "Home")
        wait_home(d)
        press_switch(d)
        wait_for("the toast", lambda: any("Error: Failed to start VPN" in t for t in toasts(d)), timeout=20)
        # Long enough for a configuration that was sent to have reached the daemon.
        time.sleep(3)
        expect(w.config() is None, f"the daemon took a configuration: {w.config()}")
        logs = d.invoke("vpn_get_daemon_logs", {"count": 500})
        expect(logs["ok"], f"daemon logs: {logs}")
        sent = [entry for entry in logs["value"] if entry["target"] == "kalmird::config"]
        expect(not sent, f"the daemon was sent a configuration: {sent}")
        expect(len(w.infos()) >= 2, f"account refreshes {w.infos()}")
        expect(not os.path.exists("/tmp/kalmir-e2e-injected"), "the injected line ran")
        wait_switch(d, "error", timeout=10)
        screenshot(e, d, "home-failed-start.png")

        # The failed switch is still a switch: on, and a press (Space here) turns it off.
        expect(switch_aria(d) == ["true", None], f"the failed switch: aria-checked, aria-disabled {switch_aria(d)}")
        press_switch_by_keyboard(d)
        wait_switch(d, "disconnected")
        expect(switch_aria(d) == ["false", None], f"switched off: {switch_aria(d)}")

        # Good data again: nothing starts, since the user switched off.
        w.fault(path="/api/v1/infos", kind="wireguard", count=0)
        refresh_account(d, w)
        time.sleep(3)
        expect(w.config() is None, f"a tunnel was started after switching off: {w.config()}")
        expect(switch_state(d) == "disconnected", f"the switch shows {switch_state(d)}")
    finally:
        w.close()


def case_refused_while_connected(e):
    """Connected, then hostile data: the tunnel stays, nothing is told; good data again sends nothing."""
    w = World(e)
    try:
        d = start_signed_in(e)
        choose(d, "country", "nl")
        press_switch(d)
        first = expect_config(w, "198.51.100.11:51820")
        wait_switch(d, "connected")

        w.fault(path="/api/v1/infos", kind="wireguard", count=1000, set=HOSTILE_WIREGUARD)
        refresh_account(d, w)
        time.sleep(3)  # two status polls and the reconciler's run
        expect(not toasts(d), f"toasts {toasts(d)}")
        expect(switch_state(d) == "connected", f"the switch shows {switch_state(d)}")
        expect(w.config()["sequence"] == first["sequence"], f"a new configuration: {w.config()}")
        expect(not os.path.exists("/tmp/kalmir-e2e-injected"), "the injected line ran")

        w.fault(path="/api/v1/infos", kind="wireguard", count=0)
        refresh_account(d, w)
        time.sleep(3)
        expect(not toasts(d), f"toasts {toasts(d)}")
        expect(switch_state(d) == "connected", f"the switch shows {switch_state(d)}")
        expect(w.config()["sequence"] == first["sequence"], f"a new configuration: {w.config()}")

        # Refused again, then Quit, which leaves the tunnel up: the next start finds it running
        # with the refused data stored, keeps it and tells the service it is on.
        w.fault(path="/api/v1/infos", kind="wireguard", count=1000, set=HOSTILE_WIREGUARD)
        refresh_account(d, w)
        quit_program(e, d)
        d = e.start()
        wait_home(d)
        wait_switch(d, "connected", timeout=30)
        time.sleep(3)
        expect(not toasts(d), f"toasts after the restart {toasts(d)}")
        expect(switch_state(d) == "connected", f"the switch shows {switch_state(d)}")
        expect(w.config()["sequence"] == first["sequence"], f"a new configuration: {w.config()}")
        refresh_account(d, w)
        last = w.infos()[-1]["vpn"]
        expect(last == {"isActivated": True, "isConnected": True, "state": "connected"}, f"/infos told {last}")
        time.sleep(0.6)
        screenshot(e, d, "home-kept-after-restart.png")

        # Good data that builds a tunnel replaces the kept one.
        w.fault(path="/api/v1/infos", kind="wireguard", count=0)
        refresh_account(d, w)
        wait_for("a new configuration", lambda: w.config()["sequence"] > first["sequence"], timeout=10)
        wait_switch(d, "connected", timeout=20)
        expect(not toasts(d), f"toasts {toasts(d)}")
    finally:
        w.close()


def daemon_key_failures(d):
    logs = d.invoke("vpn_get_daemon_logs", {"count": 500})
    expect(logs["ok"], f"daemon logs: {logs}")
    return sum(1 for entry in logs["value"] if entry["message"] == "key generation failed")


def case_keypair_failing(e):
    """A daemon that cannot make key pairs: switching off asks it once and shows nothing, after
    sign-out while connected and after a failed On press."""
    w = World(e)
    try:
        d = start_signed_in(e)
        press_switch(d)
        wait_switch(d, "connected")

        # From here on the daemon refuses every key pair; the tunnel comes back with the held one.
        w.stop_sim()
        wait_switch(d, "error", timeout=30)
        w.sim_args.append("--fail-keypair")
        w.start_sim()
        wait_switch(d, "connected", timeout=30)

        # Sign-out drops the key pair; no new one can be made, and the tunnel stays.
        open_tab(d, "Account")
        click_button(d, "Sign Out")
        wait_for("the sign-in form", lambda: d.script(
            "return !!document.querySelector('[aria-label=\"Email or login code\"]')"), timeout=20)
        open_tab(d, "Home")
        wait_home(d)
        wait_for("the failed generation", lambda: daemon_key_failures(d) >= 1, timeout=10)
        expect(switch_state(d) == "connected", f"after sign-out the switch shows {switch_state(d)}")
        wait_for("no toast", lambda: not toasts(d), timeout=10)

        def press_off():
            asked = daemon_key_failures(d)
            press_switch(d)
            wait_switch(d, "disconnected")
            time.sleep(3)
            expect(daemon_key_failures(d) - asked <= 1, f"{daemon_key_failures(d) - asked} key pairs asked by Off")
            expect(not toasts(d), f"toasts after Off {toasts(d)}")
            expect(switch_aria(d) == ["false", None], f"switched off: {switch_aria(d)}")

        press_off()
        # On fails and tells; Off again shows nothing.
        press_switch(d)
        wait_for("the toast", lambda: any("Error: Failed to generate keypair" in t for t in toasts(d)), timeout=20)
        wait_switch(d, "error")
        wait_for("the toast to go", lambda: not toasts(d), timeout=10)
        press_off()
        screenshot(e, d, "home-off-without-keypair.png")
    finally:
        w.close()


CASES = {"connect_flows": case_connect_flows, "home_screens": case_home_screens,
         "hostile_wireguard": case_hostile_wireguard, "refused_while_connected": case_refused_while_connected,
         "keypair_failing": case_keypair_failing}


if __name__ == "__main__":
    e2e.run_cases(CASES)
