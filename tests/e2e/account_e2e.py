#!/usr/bin/env python3
"""End-to-end tests of the account screens: the real program, kalmird-sim and the
development service (tools/mock-service), driven through WebKitWebDriver under Xvfb.

  xvfb-run -a dbus-run-session -- account_e2e.py --app build/src-velto/kalmir \
      --helper build/src-velto/kalmir_e2e_helper --sim build/kalmird-sim/kalmird-sim \
      --artifacts build/artifacts CASE

The page is built for the service at 127.0.0.1:8787, so runs take a lock on that port
(also across checkouts on one machine). Standard library only.
"""
import base64
import fcntl
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import Env, click_when_interactable, expect, run_cases, start_daemon, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE = os.path.join(ROOT, "tools", "mock-service", "mock_service.py")
PORT = 8787
BASE = f"http://127.0.0.1:{PORT}"

EMAIL, PASSWORD = "demo@example.com", "kalmir-demo-1"
CODE = "482915736021"

# The page's root store, found through React's fibre tree (tests only).
FIND_ROOT = """
function kalmirRoot() {
  const el = document.getElementById('root');
  const key = el && Object.keys(el).find(k => k.startsWith('__reactContainer$'));
  const stack = key ? [el[key]] : [];
  const seen = new Set();
  while (stack.length) {
    const f = stack.pop();
    if (!f || seen.has(f)) continue;
    seen.add(f);
    const p = f.memoizedProps;
    if (p && p.root && p.root.log && p.root.user) return p.root;
    stack.push(f.child, f.sibling);
  }
  return null;
}
"""

CAPTURE_CONSOLE = """
if (!window.__e2eConsole) {
  window.__e2eConsole = [];
  const text = (x) => {
    if (typeof x === 'string') return x;
    if (x instanceof Error) return String(x.stack || x.message);
    try { return JSON.stringify(x); } catch (e) { return String(x); }
  };
  for (const m of ['log', 'info', 'warn', 'error', 'debug']) {
    const orig = console[m].bind(console);
    console[m] = (...a) => { try { window.__e2eConsole.push(a.map(text).join(' ')); } catch (e) {} orig(...a); };
  }
}
return true;
"""


def control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(BASE + "/_control/" + path, data=data, method=method,
                                 headers={"X-Mock-Control": "1", "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"{}")


def api(path, body):
    """A request of the service API as the page would send it, its JSON reply whatever the status."""
    req = urllib.request.Request(f"{BASE}/api/v1/{path}", data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as err:
        return json.loads(err.read() or b"{}")


class AccountEnv(Env):
    def __init__(self, opts):
        super().__init__(opts)
        self.procs = []
        self.lock = None
        self.passwords = set()

    def start_daemon(self):
        self.procs.extend(start_daemon(self))

    def start_service(self, timeout=180):
        self.lock = open(f"/tmp/kalmir-mock-service-{PORT}.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)  # waits for another run on this machine
        deadline = time.monotonic() + timeout
        while True:
            log_path = os.path.join(self.tmp, "mock-service.log")
            with open(log_path, "w") as log:
                proc = subprocess.Popen([sys.executable, SERVICE, "--port", str(PORT)], stdout=subprocess.PIPE,
                                        stderr=log, text=True)
            if proc.stdout.readline().startswith("listening"):
                self.procs.append(proc)
                return
            proc.wait(5)
            with open(log_path) as f:
                err = f.read()
            # Someone else (a `make run`, a test without the lock) has the port: wait for it.
            if "Address already in use" not in err or time.monotonic() > deadline:
                raise AssertionError(f"the development service did not start on port {PORT}: {err[-400:]}")
            time.sleep(2)

    def page(self):
        d = self.start()
        wait_for("the tabs", lambda: d.script("return !!document.querySelector('[role=tab]')"), timeout=40)
        d.script(CAPTURE_CONSOLE)
        return d

    def finish(self):
        try:
            super().finish()
        finally:
            for p in reversed(self.procs):
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
            if self.lock:
                self.lock.close()


# --- page helpers ---

def find(d, xpath):
    r = d.cmd("POST", "/element", {"using": "xpath", "value": xpath})
    return next(iter(r.values()))


def present(d, xpath):
    return d.script("return !!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue", xpath)


def click(d, xpath):
    wait_for(xpath, lambda: present(d, xpath))
    click_when_interactable(d, lambda: find(d, xpath))


def type_into(d, xpath, text):
    wait_for(xpath, lambda: present(d, xpath))
    d.cmd("POST", f"/element/{find(d, xpath)}/value", {"text": text})


def text_shown(d, text):
    return d.script("return document.body.innerText.includes(arguments[0])", text)


def wait_text(d, text, timeout=20):
    wait_for(f"the text {text!r}", lambda: text_shown(d, text), timeout=timeout)


def button(label):
    return f"//button[normalize-space(.)='{label}']"


SIGN_IN_FIELD = "//input[@aria-label='Email or login code']"


def open_account_tab(d):
    click(d, "//*[@role='tab'][@aria-label='Account']")
    wait_for("the account tab", lambda: present(d, SIGN_IN_FIELD) or text_shown(d, "Account Information"))


def sign_in_by_email(e, d, email=EMAIL, password=PASSWORD, shot=None):
    e.passwords.add(password)
    type_into(d, SIGN_IN_FIELD, email)
    type_into(d, "//input[@aria-label='Password']", password)
    wait_for("the Sign In button", lambda: present(d, button("Sign In")))
    if shot:
        screenshot(e, d, shot)
    click(d, button("Sign In"))
    wait_text(d, "Account Information")


def fill_sign_in(e, d):
    """Types the account's e-mail and password without pressing Sign In."""
    e.passwords.add(PASSWORD)
    type_into(d, SIGN_IN_FIELD, EMAIL)
    type_into(d, "//input[@aria-label='Password']", PASSWORD)


def expect_password_kept(d):
    expect(d.script("return document.querySelector(\"input[aria-label='Password']\").value") == PASSWORD,
           "the password field lost its text")


def user_state(d):
    return d.script(FIND_ROOT + "const r = kalmirRoot(); return r && {token: r.user.token, loggedIn: r.user.isLoggedIn};")


def screenshot(e, d, name):
    time.sleep(0.6)  # let fades and toasts settle
    os.makedirs(e.opts.artifacts, exist_ok=True)
    with open(os.path.join(e.opts.artifacts, f"account-{name}.png"), "wb") as f:
        f.write(base64.b64decode(d.cmd("GET", "/screenshot")))


def set_theme(d, mode):
    d.script("localStorage.setItem('theme.preference', arguments[0]); location.reload(); return true", mode)
    time.sleep(0.5)
    wait_for("the page after reload", lambda: d.script(
        "return document.readyState === 'complete' && !!document.querySelector('[role=tab]')"), timeout=40)
    d.script(CAPTURE_CONSOLE)


def check_no_secrets(e, d):
    """Neither a token nor a password in the ring, the console or the web storage files."""
    secrets = set(control("GET", "state")["tokens"]) | set(e.passwords)
    seen = d.script(FIND_ROOT + """
        const r = kalmirRoot();
        const safe = (x) => { try { return JSON.stringify(x, (k, v) => v instanceof Error ? String(v.stack || v.message) : v); } catch (err) { return String(x); } };
        return {ring: r ? r.log.logs.map(safe).join('\\n') : null, console: (window.__e2eConsole || []).join('\\n')};""")
    expect(seen["ring"] is not None, "the page's root store was not found")
    expect("Successful update" in seen["ring"], "the log ring holds no refresh line")
    for name in ("ring", "console"):
        for s in secrets:
            expect(s not in seen[name], f"a secret ({s[:4]}...) appears in the {name}")
    # The folders holding the web storage are the user's alone, whatever the files in them say.
    for top in (e.env["XDG_DATA_HOME"], e.env["XDG_CACHE_HOME"]):
        where = os.path.join(top, "com.anonymous.kalmir")
        mode = os.stat(where).st_mode & 0o7777
        expect(mode == 0o700, f"{where} has mode {mode:o}, not 700")
    files = []
    for top in (e.env["XDG_DATA_HOME"], e.env["XDG_CACHE_HOME"], e.env["XDG_CONFIG_HOME"]):
        for dirpath, _, names in os.walk(top):
            files += [os.path.join(dirpath, n) for n in names]
    expect(any("localstorage" in f.lower() for f in files), f"no web storage files among {len(files)}")
    for path in files:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for s in secrets:
            for enc in ("utf-8", "utf-16-le"):
                expect(s.encode(enc) not in data, f"a secret ({s[:4]}...) in clear in {path} ({enc})")


# --- cases ---

def case_email(e):
    e.start_daemon()
    e.start_service()
    d = e.page()
    open_account_tab(d)
    wait_text(d, "Welcome Back")
    screenshot(e, d, "signin-light")
    sign_in_by_email(e, d, shot="signin-email-light")
    for text in (EMAIL, "Premium", "Kalmir Premium", "Connections: 5", "Change Password"):
        wait_text(d, text)
    expect(d.script("return document.querySelectorAll('[data-testid=subscription-card]').length") == 1,
           "not one subscription card")
    st = user_state(d)
    expect(st["loggedIn"] and st["token"], f"not signed in: {st!r}")
    stored = d.script("return localStorage.getItem('user.token')")
    expect(stored and st["token"] not in stored, "the token is stored in clear")
    screenshot(e, d, "page-light")
    set_theme(d, "dark")
    open_account_tab(d)
    wait_text(d, "Premium")
    screenshot(e, d, "page-dark")
    check_no_secrets(e, d)
    # Sign out: the sign-in screen again and the token cleared.
    click(d, button("Sign Out"))
    wait_for("the sign-in screen", lambda: present(d, SIGN_IN_FIELD))
    st = user_state(d)
    expect(st == {"token": "", "loggedIn": False}, f"after sign-out: {st!r}")
    screenshot(e, d, "signin-dark")
    check_no_secrets(e, d)


def case_code(e):
    e.start_daemon()
    e.start_service()
    d = e.page()
    open_account_tab(d)
    # The twelfth digit signs in at once. The code signs in on its own, so it is kept like a password.
    e.passwords.add(CODE)
    type_into(d, SIGN_IN_FIELD, CODE)
    wait_text(d, "Login Code:")
    expect(d.script("return document.querySelector('[data-testid=login-code]').textContent") == CODE,
           "the code is not shown")
    expect(not text_shown(d, "Email:"), "an Email row for a code account")
    wait_text(d, "Add Email & Password")
    wait_text(d, "Free")
    click(d, "//button[@aria-label='Copy login code']")
    wait_text(d, "Login code copied to clipboard")
    code, clip = e.helper("clipboard", "-")
    expect(code == 0 and clip == CODE, f"clipboard holds {clip!r}")
    # Adding an e-mail turns it into an e-mail account.
    click(d, button("Add Email & Password"))
    type_into(d, "//input[@aria-label='Email Address']", "code-user@example.com")
    new_password = "code-user-pass-9"
    e.passwords.add(new_password)
    type_into(d, "//input[@placeholder='Choose a password']", new_password)
    type_into(d, "//input[@placeholder='Confirm your password']", new_password)
    wait_text(d, "Passwords match")
    screenshot(e, d, "assign-email-light")
    click(d, "//*[@data-route='(tabs)/(account)/assign-email']" + button("Add Email & Password") + "[not(@disabled)]")
    wait_text(d, "Email assigned successfully!")
    wait_text(d, "code-user@example.com")
    wait_text(d, "Change Password")
    check_no_secrets(e, d)


def case_expired(e):
    e.start_daemon()
    e.start_service()
    d = e.page()
    open_account_tab(d)
    sign_in_by_email(e, d)
    e.passwords.add(PASSWORD)
    old = user_state(d)["token"]
    control("POST", "expire-tokens")
    click(d, button("Refresh Account Data"))
    wait_text(d, "Session expired. Please log in again.")
    wait_for("the sign-in screen", lambda: present(d, SIGN_IN_FIELD))
    expect(user_state(d)["token"] == "", "the token was not cleared")
    reasons = [(r["reason"], r["auth"]) for r in control("GET", "state")["requests"]]
    expect(reasons[-2:] == [("manual-refresh", True), ("manual-refresh/retry", False)],
           f"refreshes {reasons[-3:]!r}")
    expect(old, "no token before")
    # The reset link, then the reset screen opened by its address signs in with the new password.
    type_into(d, SIGN_IN_FIELD, EMAIL)
    click(d, button("Forgot password?"))
    wait_text(d, "Check your email for the reset link")
    wait_text(d, "Reset link sent")
    reset_tokens = control("GET", "state")["reset_tokens"]
    expect(len(reset_tokens) == 1, f"reset tokens {reset_tokens!r}")
    weak = api("reset-password", {"token": reset_tokens[0], "password": "short"})
    expect(weak.get("code") == "weak_password", f"a short password: {weak!r}")
    expect(control("GET", "state")["reset_tokens"] == reset_tokens, "a refused password used up the reset link")
    d.cmd("POST", "/url", {"url": f"velto://localhost/reset-password.html?token={reset_tokens[0]}"})
    wait_text(d, "Create New Password", timeout=40)
    d.script(CAPTURE_CONSOLE)
    expect(not present(d, "//input[@aria-label='Reset Token']"), "the token field shows for a link with a token")
    new_password = "brand-new-pass-7"
    e.passwords.add(new_password)
    type_into(d, "//input[@placeholder='Enter new password']", new_password)
    type_into(d, "//input[@placeholder='Confirm new password']", new_password)
    click(d, button("Reset Password") + "[not(@disabled)]")
    wait_text(d, "Account Information")
    wait_text(d, EMAIL)
    expect(user_state(d)["loggedIn"], "not signed in after the reset")
    check_no_secrets(e, d)


def case_non_json(e):
    e.start_daemon()
    e.start_service()
    d = e.page()
    open_account_tab(d)
    # A sign-in answered with HTML: the error toast, the form as typed, a second press works.
    control("POST", "fault", {"path": "/api/v1/login", "kind": "nonjson"})
    fill_sign_in(e, d)
    click(d, button("Sign In"))
    wait_text(d, "Server temporarily unavailable. Please try again.")
    expect_password_kept(d)
    click(d, button("Sign In"))
    wait_text(d, "Account Information")
    # A refresh answered with HTML keeps what is shown.
    before = len(control("GET", "state")["requests"])
    control("POST", "fault", {"path": "/api/v1/infos", "kind": "nonjson"})
    click(d, button("Refresh Account Data"))
    wait_for("the refresh", lambda: len(control("GET", "state")["requests"]) > before)
    time.sleep(1)
    for text in (EMAIL, "Premium", "Kalmir Premium"):
        expect(text_shown(d, text), f"{text!r} gone after a non-JSON refresh")
    click(d, button("Refresh Account Data"))
    wait_for("the next refresh", lambda: len(control("GET", "state")["requests"]) > before + 1)
    expect(user_state(d)["loggedIn"], "signed out after a non-JSON refresh")
    check_no_secrets(e, d)


# Every request of the page gives up after at most this long without a byte from the service
# (the program's own limit, tens of seconds), plus room for a slow machine.
STALL_BOUND = 30 + 20


def case_stalled(e):
    e.start_daemon()
    e.start_service()
    d = e.page()
    open_account_tab(d)
    # A service that takes the sign-in and never answers: the error toast and a usable form.
    control("POST", "fault", {"path": "/api/v1/login", "kind": "stall"})
    fill_sign_in(e, d)
    started = time.monotonic()
    click(d, button("Sign In"))
    wait_text(d, "Signing in...")
    wait_text(d, "Login failed. Please try again.", timeout=STALL_BOUND)
    took = time.monotonic() - started
    expect(took >= 10, f"the sign-in failed after {took:.0f} s, before any limit of tens of seconds")
    expect(present(d, button("Sign In")), "the Sign In button did not come back")
    expect_password_kept(d)
    click(d, button("Sign In"))
    wait_text(d, "Account Information")
    # A refresh that never gets its answer is given up and retried; the queue moves on.
    before = len(control("GET", "state")["requests"])
    control("POST", "fault", {"path": "/api/v1/infos", "kind": "stall"})
    click(d, button("Refresh Account Data"))
    reached = wait_for("a refresh after the stalled one", lambda: [
        r for r in control("GET", "state")["requests"][before:] if r["reason"] == "manual-refresh"],
        timeout=STALL_BOUND + 15)  # the first retry follows about 5 s after the failure
    expect(reached[0]["auth"], "the retried refresh went out without the token")
    expect(text_shown(d, EMAIL), "the account is no longer shown")
    # Sign-out, queued behind the refreshes, still goes through.
    click(d, button("Sign Out"))
    wait_for("the sign-in screen", lambda: present(d, SIGN_IN_FIELD), timeout=20)
    expect(user_state(d) == {"token": "", "loggedIn": False}, "not signed out")
    check_no_secrets(e, d)


CASES = {"email": case_email, "code": case_code, "expired": case_expired, "non_json": case_non_json,
         "stalled": case_stalled}


if __name__ == "__main__":
    run_cases(CASES, AccountEnv)
