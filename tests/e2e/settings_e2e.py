#!/usr/bin/env python3
"""End-to-end tests of the settings, update, diagnostics, help and about screens, through
the real program under Xvfb and WebKitWebDriver (see shell_e2e.py for the set-up).

The update cases run a copy of the program from a temporary directory, so the build stays
intact, and serve releases from the loopback development servers on their fixed ports:
run them in a network namespace of their own (tests/e2e/isolated.sh) when other runs may
use those ports.
  settings_e2e.py --app build/src-velto/kalmir --helper ... --artifacts ... \
      --update-key build/dev-update/update.key [--sim ...] CASE
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import expect, run_cases, start_daemon, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UPDATE_SERVER = os.path.join(ROOT, "tools", "update-server", "update_server.py")
MOCK_SERVICE = os.path.join(ROOT, "tools", "mock-service", "mock_service.py")
UPDATER_PORT = 8788  # the development build's updater endpoint
WEBSITE_PORT = 8787  # the page's website origin (update information, service API)
# The program's limit on a request without a byte of answer (tens of seconds), plus room.
STALL_BOUND = 30 + 25


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Page:
    """The page's screens through the driver."""

    def __init__(self, e, d):
        self.e, self.d = e, d

    def js(self, source, *args):
        return self.d.script(source, *args)

    def wait(self, what, source, *args, timeout=20):
        return wait_for(what, lambda: self.js(source, *args), timeout=timeout)

    def text(self):
        return self.js("return document.body.textContent")

    def click_testid(self, testid):
        self.wait(f"[data-testid={testid}]", "return !!document.querySelector(`[data-testid='${arguments[0]}']`)", testid)
        self.js("document.querySelector(`[data-testid='${arguments[0]}']`).click(); return true", testid)

    def click_text(self, text, scope="document"):
        """Clicks the innermost visible element whose own text is exactly `text`."""
        self.wait(f"'{text}'", f"""
            const want = arguments[0];
            const all = [...{scope}.querySelectorAll('body *')].filter(el =>
                el.getClientRects().length > 0 && el.textContent.trim() === want &&
                ![...el.children].some(c => c.textContent.trim() === want));
            if (!all.length) return false;
            all[all.length - 1].click();
            return true;""", text)

    def tab(self, label):
        self.wait(f"the {label} tab", "return !!document.querySelector(`[role=tab][aria-label='${arguments[0]}']`)", label)
        self.js("document.querySelector(`[role=tab][aria-label='${arguments[0]}']`).click(); return true", label)
        time.sleep(0.5)

    def back(self):
        self.js("""
            const b = [...document.querySelectorAll('[aria-label="Go back"]')].filter(el => el.getClientRects().length > 0);
            b[b.length - 1].click();
            return true;""")
        time.sleep(0.5)

    def reload(self):
        self.js("window.__beforeReload = true; setTimeout(() => location.reload(), 50); return true")
        wait_for("the reload", lambda: self._fresh(), timeout=30)
        self.ready()

    def _fresh(self):
        try:
            return self.js("return document.readyState === 'complete' && !window.__beforeReload")
        except AssertionError:
            return False

    def ready(self):
        self.wait("the tabs", "return document.querySelectorAll('[role=tab]').length === 3", timeout=40)
        self.wait("the fonts", "return document.fonts.status === 'loaded'")

    def settings(self):
        self.tab("Settings")
        self.wait("the settings page", "return !!document.querySelector('[data-testid=settings-theme]')")

    def theme(self, label):
        self.settings()
        self.click_testid("settings-theme")
        self.click_text(label, "document.querySelector('[data-testid=sheet-modal]')")
        self.wait(f"the {label} theme", "return !document.querySelector('[data-testid=sheet-modal]')")
        time.sleep(0.4)

    def shot(self, name):
        os.makedirs(self.e.opts.artifacts, exist_ok=True)
        time.sleep(0.4)  # let sheets and fades settle
        png = base64.b64decode(self.d.cmd("GET", "/screenshot"))
        path = os.path.join(self.e.opts.artifacts, f"settings-e2e-{name}.png")
        with open(path, "wb") as f:
            f.write(png)


class Servers:
    """The development servers with one release directory, as scripts/run-dev.sh runs them."""

    def __init__(self, e, throttle=0, stall_info=0, hold=None):
        """hold: packages stop after their first byte until this file exists."""
        self.e = e
        self.releases = os.path.join(e.tmp, "releases")
        os.makedirs(self.releases, exist_ok=True)
        self.procs, self.logs = [], []
        self._start([sys.executable, UPDATE_SERVER, "serve", "--dir", self.releases, "--port", str(UPDATER_PORT),
                     "--throttle", str(throttle), "--stall-info", str(stall_info),
                     *(["--hold-packages", hold] if hold else [])])
        self._start([sys.executable, MOCK_SERVICE, "--port", str(WEBSITE_PORT), "--release-dir", self.releases])
        for port in (UPDATER_PORT, WEBSITE_PORT):
            wait_for(f"a server on {port}", lambda p=port: self._answers(p))

    def _start(self, argv):
        self.logs.append(os.path.join(self.e.tmp, f"server-{len(self.procs)}.log"))
        log = open(self.logs[-1], "w")
        self.procs.append(subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT))

    @staticmethod
    def _answers(port):
        import socket
        with socket.socket() as s:
            s.settimeout(0.5)
            return s.connect_ex(("127.0.0.1", port)) == 0

    def publish(self, package, version, mandatory=False, notes="Faster connects and fixes"):
        argv = [sys.executable, UPDATE_SERVER, "publish", "--dir", self.releases, "--package", package,
                "--version", version, "--secret-key", self.e.opts.update_key, "--notes", notes]
        if mandatory:
            argv.append("--mandatory")
        subprocess.run(argv, check=True, timeout=60, stdout=subprocess.DEVNULL)
        return os.path.join(self.releases, "packages", f"{version}-{os.path.basename(package)}")

    def requests(self, path, website=False):
        """The GET requests of the update server (or the website) for addresses under path."""
        with open(self.logs[1 if website else 0]) as f:
            return sum(1 for line in f if f'"GET {path}' in line)

    def package_transfers(self):
        return self.requests("/packages/")

    def stop(self):
        for p in self.procs:
            p.terminate()
            p.wait(10)


class Program:
    """A copy of the program in a temporary directory, and a newer signed payload of it."""

    def __init__(self, e):
        self.dir = os.path.join(e.tmp, "bin")
        os.makedirs(self.dir)
        self.path = os.path.join(self.dir, "kalmir")
        shutil.copy2(e.opts.app, self.path)
        self.original = sha256(self.path)
        # A different file that still runs: the program with bytes after its end.
        payload_dir = os.path.join(e.tmp, "payload")
        os.makedirs(payload_dir)
        self.payload = os.path.join(payload_dir, "kalmir")
        shutil.copy2(self.path, self.payload)
        with open(self.payload, "ab") as f:
            f.write(b"\0kalmir e2e release 1.15.0\n")
        self.payload_sha = sha256(self.payload)

    def pids(self):
        out = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{name}/exe")
                state = open(f"/proc/{name}/stat").read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if exe.split(" (deleted)")[0] == self.path and state != "Z":
                out.append(int(name))
        return out

    def stop_all(self):
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass


def proc_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def descendants(pids):
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
    out, todo = [], list(pids)
    while todo:
        kids = [p for p, parent in parents.items() if parent == todo[0]]
        out += kids
        todo = todo[1:] + kids
    return out


def end_web_process(program):
    """Ends the page's web process, as a crash would; the shell then loads the page again.
    WebKitWebDriver ends its session with it, so the new page is seen only by what it asks."""
    web = [p for p in descendants(program.pids()) if proc_name(p) == "WebKitWebProces"]
    expect(len(web) == 1, f"web processes of {program.pids()}: {web}")
    os.kill(web[0], signal.SIGKILL)
    wait_for("a new web process", lambda: [p for p in descendants(program.pids())
                                           if proc_name(p) == "WebKitWebProces" and p != web[0]], timeout=20)


def start_copy(e, program):
    e.opts.app = program.path
    d = e.start()
    page = Page(e, d)
    return page


def watch_modal(page):
    """Records every label the modal's main button shows from now on."""
    page.js("""
        window.__labels = [];
        const seen = () => {
            const b = document.querySelector('[data-testid=update-start]');
            if (b && window.__labels[window.__labels.length - 1] !== b.textContent) window.__labels.push(b.textContent);
        };
        new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true});
        seen();
        return true;""")


def modal(page):
    return page.js("""
        const m = document.querySelector('[data-testid=update-modal]');
        return m ? {mandatory: m.dataset.mandatory, text: m.innerText} : null;""")


def wait_restart(e, program, old_pids, timeout=60):
    wait_for("the program file to be replaced", lambda: sha256(program.path) == program.payload_sha, timeout=timeout)
    new = wait_for("the restarted program", lambda: [p for p in program.pids() if p not in old_pids], timeout=timeout)
    with open(f"/proc/{new[0]}/environ", "rb") as f:
        env = f.read().split(b"\0")
    expect(any(v.startswith(b"VELTO_RESTARTED_FROM=") for v in env), "the new instance was not started by a restart")


def case_update_install(e):
    program = Program(e)
    # About eight seconds of download, so its progress shows.
    servers = Servers(e, throttle=max(os.path.getsize(program.payload) // 8, 1 << 20))
    try:
        servers.publish(program.payload, "1.15.0")
        page = start_copy(e, program)
        page.ready()
        m = wait_for("the update offer", lambda: modal(page), timeout=30)
        expect(m["mandatory"] == "false", f"offered as mandatory: {m!r}")
        for want in ("Update Available", "v1.15.0", "What's New", "Faster connects and fixes", "Download & Install",
                     "Remind Me Later"):
            expect(want in m["text"], f"{want!r} not in the modal: {m['text']!r}")
        old = program.pids()
        watch_modal(page)
        page.click_text("Download & Install")
        page.wait("the download's progress", "return window.__labels.some(l => /Downloading\\.\\.\\. [1-9][0-9]?%/.test(l))",
                  timeout=30)
        try:
            page.shot("modal-downloading-light")
        except AssertionError:  # on a slow machine the install may already have ended the page
            pass
        wait_restart(e, program, old)
    finally:
        program.stop_all()
        servers.stop()


def case_update_tampered(e):
    servers = Servers(e)
    program = Program(e)
    try:
        package = servers.publish(program.payload, "1.15.0")
        with open(package, "r+b") as f:  # changed after signing
            f.seek(100)
            f.write(b"\x90\x90\x90\x90")
        page = start_copy(e, program)
        page.ready()
        wait_for("the update offer", lambda: modal(page), timeout=30)
        page.click_text("Download & Install")
        err = page.wait("the error", "const e = document.querySelector('[data-testid=update-error]'); return e && e.textContent",
                        timeout=30)
        expect("signature" in err.lower(), f"error shown: {err!r}")
        expect("Retry Download" in modal(page)["text"], "no Retry Download")
        page.shot("modal-error-light")
        # A retry downloads again from the start and fails the same way.
        page.click_text("Retry Download")
        page.wait("the retry's error", "return !!document.querySelector('[data-testid=update-error]')", timeout=30)
        time.sleep(1)
        expect(sha256(program.path) == program.original, "the program file changed")
        expect(len(program.pids()) == 1, f"program processes: {program.pids()}")
    finally:
        program.stop_all()
        servers.stop()


def downloading(page):
    return page.js("""
        const b = document.querySelector('[data-testid=update-start]');
        return !document.querySelector('[data-testid=update-error]') && !!b && /Downloading/.test(b.textContent);""")


def case_update_reload(e):
    """The web process ends while the mandatory update downloads, and the shell loads the page
    again: the new document's download joins the running one, which then finishes, installs
    once and restarts the program."""
    program = Program(e)
    hold = os.path.join(e.tmp, "release-packages")
    servers = Servers(e, hold=hold)
    try:
        servers.publish(program.payload, "1.15.0", mandatory=True)
        page = start_copy(e, program)
        page.ready()
        wait_for("the download", lambda: downloading(page), timeout=40)
        old = program.pids()
        info = "/updates/com.anonymous.kalmir/velto/"
        checks, flags = servers.requests(info), servers.requests(info, website=True)
        end_web_process(program)
        # The new document checks, asks whether the update is mandatory, and downloads it.
        wait_for("the new document's check", lambda: servers.requests(info) > checks, timeout=40)
        wait_for("its update information", lambda: servers.requests(info, website=True) > flags, timeout=40)
        time.sleep(1)  # room for a second transfer, were one started
        expect(servers.package_transfers() == 1, f"package transfers: {servers.package_transfers()}")
        open(hold, "w").close()
        wait_restart(e, program, old)
        expect(servers.package_transfers() == 1, f"package transfers: {servers.package_transfers()}")
    finally:
        program.stop_all()
        servers.stop()


def case_update_reload_installed(e):
    """Reloaded while the download runs, which installs the update before the new document
    asks for it: the new document's Download & Install restarts the program into it."""
    program = Program(e)
    hold = os.path.join(e.tmp, "release-packages")
    servers = Servers(e, hold=hold)
    try:
        servers.publish(program.payload, "1.15.0")
        page = start_copy(e, program)
        page.ready()
        wait_for("the update offer", lambda: modal(page), timeout=30)
        page.click_text("Download & Install")
        wait_for("the download", lambda: downloading(page), timeout=30)
        old = program.pids()
        page.reload()
        m = wait_for("the update offer again", lambda: modal(page), timeout=30)
        expect("Download & Install" in m["text"], f"modal after the reload: {m!r}")
        open(hold, "w").close()
        wait_for("the install of the first document's download", lambda: sha256(program.path) == program.payload_sha,
                 timeout=60)
        time.sleep(1)
        expect(program.pids() == old, f"restarted with nobody asking: {program.pids()} (was {old})")
        try:
            page.click_text("Download & Install")
        except AssertionError:  # the restart may end the program before the click is answered
            pass
        wait_restart(e, program, old)
        expect(servers.package_transfers() == 1, f"package transfers: {servers.package_transfers()}")
    finally:
        program.stop_all()
        servers.stop()


def case_update_mandatory(e):
    servers = Servers(e)
    program = Program(e)
    try:
        servers.publish(program.payload, "1.15.0", mandatory=True)
        start_copy(e, program)  # a mandatory update installs without a click
        old = program.pids()
        wait_restart(e, program, old)
    finally:
        program.stop_all()
        servers.stop()


def case_update_screens(e):
    """Both presentations in light and dark; the mandatory one stays on screen while a
    slow, tampered download runs (it fails, so nothing is installed)."""
    servers = Servers(e)
    program = Program(e)
    try:
        servers.publish(program.payload, "1.15.0")
        page = start_copy(e, program)
        page.ready()
        wait_for("the update offer", lambda: modal(page), timeout=30)
        page.shot("modal-offer-light")
        page.click_text("Remind Me Later")
        page.theme("Dark")
        page.reload()
        wait_for("the update offer again", lambda: modal(page), timeout=30)
        page.shot("modal-offer-dark")

        servers.stop()
        servers = Servers(e, throttle=1 << 20)
        package = servers.publish(program.payload, "1.15.0", mandatory=True)
        with open(package, "r+b") as f:
            f.seek(100)
            f.write(b"\x90\x90\x90\x90")
        for theme in ("dark", "light"):
            page.reload()
            m = wait_for("the mandatory update", lambda: (modal(page) or {}).get("mandatory") == "true" and modal(page),
                         timeout=30)
            expect("Update Required" in m["text"] and "Remind Me Later" not in m["text"], f"mandatory modal: {m!r}")
            page.wait("the download", "return /Downloading/.test(document.body.innerText)", timeout=20)
            page.shot(f"modal-mandatory-{theme}")
            if theme == "dark":  # back to light for the second shot; the settings page is covered now
                page.js("localStorage.setItem('theme.preference', 'light'); return true")
        expect(sha256(program.path) == program.original, "a tampered package was installed")
    finally:
        program.stop_all()
        servers.stop()


def mock_control(path, body):
    req = urllib.request.Request(f"http://127.0.0.1:{WEBSITE_PORT}/_control/{path}", data=json.dumps(body).encode(),
                                 method="POST", headers={"X-Mock-Control": "1", "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"{}")


def update_row(page):
    return page.js("const r = document.querySelector('[data-testid=settings-update]'); return r && r.innerText")


def case_update_stalled(e):
    """Update information that never comes: the updater's own check, then the page's request
    for the mandatory flag. Each gives up within the program's limit and the row comes back."""
    servers = Servers(e, stall_info=1)
    program = Program(e)
    try:
        servers.publish(program.payload, "1.15.0")
        mock_control("fault", {"path": "/updates/com.anonymous.kalmir/velto/linux-x86_64", "kind": "stall"})
        page = start_copy(e, program)
        page.ready()
        page.settings()
        wait_for("the check at start", lambda: "Checking for updates" in (update_row(page) or ""))
        row = wait_for("the update row back", lambda: "Checking" not in (update_row(page) or "Checking") and
                       update_row(page), timeout=STALL_BOUND)
        expect("Update failed" in row and "Check for updates" in row, f"update row: {row!r}")
        expect(modal(page) is None, "an offer without update information")
        # A second check gets the update information; the flag request stalls and counts as not mandatory.
        page.click_testid("settings-update")
        m = wait_for("the offer after the stalled flag request", lambda: modal(page), timeout=STALL_BOUND)
        expect(m["mandatory"] == "false" and "v1.15.0" in m["text"], f"offer: {m!r}")
        expect(sha256(program.path) == program.original, "something was installed")
    finally:
        program.stop_all()
        servers.stop()


def case_autostart(e):
    """On and off; the entry names the program's file, also after an update has put a new file
    in the running one's place."""
    program = Program(e)
    try:
        page = start_copy(e, program)
        page.ready()
        shutil.copy2(program.payload, program.path + ".new")
        os.replace(program.path + ".new", program.path)
        page.settings()
        entry = os.path.join(e.env["XDG_CONFIG_HOME"], "autostart", "com.anonymous.kalmir.desktop")
        switch = "const s = document.querySelector('[data-testid=settings-autostart-switch]'); return s && s.getAttribute('aria-checked')"
        expect(page.wait("the switch", switch) == "false", "autostart on at first")
        expect(not os.path.exists(entry), "an entry before switching on")
        page.click_testid("settings-autostart")
        page.wait("the switch on", switch.replace("return s &&", "return s && s.getAttribute('aria-checked') === 'true' &&"))
        with open(entry) as f:
            text = f.read()
        expect(f"\nExec={program.path} --start-hidden\n" in text, f"autostart entry: {text!r}")
        page.click_testid("settings-autostart")
        page.wait("the switch off", switch.replace("return s &&", "return s && s.getAttribute('aria-checked') === 'false' &&"))
        expect(not os.path.exists(entry), "the entry stayed after switching off")
    finally:
        program.stop_all()


def case_language(e):
    page = Page(e, e.start())
    page.ready()
    page.settings()
    before = page.text()
    for want in ("Settings", "Preferences", "Language", "English", "Autostart app on boot", "Help Center"):
        expect(want in before, f"{want!r} missing in English")
    page.click_testid("settings-language")
    page.click_text("Deutsch", "document.querySelector('[data-testid=sheet-modal]')")
    page.wait("the German texts", "return document.body.textContent.includes('Sprache') && !document.body.textContent.includes('Preferences')")
    after = page.text()
    expect("Sprache" in after and "Einstellungen" in after, f"German settings page: {after!r}")
    expect("Check for updates" in after or "Checking for updates..." in after, "the update row is not left in English")
    page.shot("settings-de-light")
    # The choice is kept.
    page.reload()
    page.settings()
    expect("Sprache" in page.text(), "the language was not kept")


def case_diagnostics(e):
    expect(e.opts.sim, "--sim is needed for this case")
    procs = list(start_daemon(e))
    try:
        page = Page(e, e.start())
        page.ready()
        page.settings()
        page.click_testid("settings-diagnostics")
        rows = page.wait("a daemon line beside a page line", """
            const rows = [...document.querySelectorAll('[data-testid=log-list] [data-source]')];
            const d = rows.find(r => r.dataset.source === 'DAEMON' && r.innerText.includes('daemon started'));
            const a = rows.find(r => r.dataset.source === 'APP');
            return d && a ? [d.innerText, a.innerText] : null;""", timeout=30)
        expect("INFO" in rows[0] and "main" in rows[0], f"daemon line: {rows[0]!r}")
        data = page.js("return document.querySelector('[data-testid=diagnostic-data]').textContent")
        expect('"root"' in data and '"runlevel": "running"' in data, f"diagnostic data: {data[:200]!r}")
        page.shot("diagnostics-light")
        page.click_testid("logs-copy")
        page.wait("the toast", "return document.body.innerText.includes('Data copied to clipboard')")
        code, clip = e.helper("clipboard", "-")
        expect(code == 0, "nothing on the clipboard")
        lines = clip.splitlines()
        expect(any(" DAEMON INFO [main] daemon started" in l for l in lines), f"no daemon line copied: {clip[:400]!r}")
        expect(any(" APP " in l for l in lines), "no page line copied")
        low = clip.lower()
        for word in ("privatekey", "private_key", "bearer ", "password"):
            expect(word not in low, f"{word!r} in the copied text")
        # The daemon filter copies daemon lines only.
        page.click_testid("filter-daemon")
        time.sleep(0.3)
        page.click_testid("logs-copy")
        time.sleep(0.5)
        code, clip = e.helper("clipboard", "-")
        expect(code == 0 and clip and all(" DAEMON " in l for l in clip.splitlines()), f"daemon filter copy: {clip[:300]!r}")
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(10)


def case_screens(e):
    servers = Servers(e)  # no release: the update row reads "Check for updates"
    try:
        screens(e)
    finally:
        servers.stop()


def screens(e):
    page = Page(e, e.start())
    page.ready()
    for theme in ("Light", "Dark"):
        page.theme(theme)
        name = theme.lower()
        page.settings()
        expect("Check for updates" in page.text() or "Checking for updates..." in page.text(), "no update row")
        expect("Update failed" not in page.text(), "the update check failed")
        page.shot(f"settings-{name}")
        page.click_testid("settings-help")
        page.wait("the help page", "return document.body.innerText.includes('Frequently Asked Questions')")
        expect("Contact Support" in page.text(), "help links missing")
        page.shot(f"help-{name}")
        page.back()
        page.click_testid("settings-about")
        page.wait("the about page", "return document.body.innerText.includes('Version 1.14.3')")
        page.shot(f"about-{name}")
        # Links carry the website origin and its paths.
        urls = page.js("return [...document.querySelectorAll('[data-url]')].map(b => b.dataset.url)")
        expect(len(urls) == 4 and urls[0].endswith("/terms") and urls[3].endswith("/contact"), f"about links {urls!r}")
        page.back()
        page.click_testid("settings-diagnostics")
        page.wait("the diagnostics page", "return !!document.querySelector('[data-testid=log-list]')")
        page.wait("page lines", "return document.querySelectorAll('[data-testid=log-list] [data-source]').length > 0")
        page.shot(f"diagnostics-{name}")
        page.back()
    page.theme("Light")
    page.click_testid("settings-language")
    page.click_text("Deutsch", "document.querySelector('[data-testid=sheet-modal]')")
    page.wait("German", "return document.body.innerText.includes('Sprache')")
    page.shot("settings-de-light")
    page.theme("Dunkel")
    page.shot("settings-de-dark")


CASES = {
    "update_install": case_update_install,
    "update_tampered": case_update_tampered,
    "update_mandatory": case_update_mandatory,
    "update_reload": case_update_reload,
    "update_reload_installed": case_update_reload_installed,
    "update_screens": case_update_screens,
    "update_stalled": case_update_stalled,
    "autostart": case_autostart,
    "language": case_language,
    "diagnostics": case_diagnostics,
    "screens": case_screens,
}


def add_update_key(ap):
    ap.add_argument("--update-key", help="the development update key (build/dev-update/update.key)")


def without_update_key(opts):
    if opts.case.startswith("update_") and not (opts.update_key and os.path.exists(opts.update_key)):
        return "no development update key"
    return None


if __name__ == "__main__":
    run_cases(CASES, sim_help="kalmird-sim, for the cases with a daemon", add_args=add_update_key,
              skip=without_update_key)
