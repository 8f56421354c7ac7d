#!/usr/bin/env python3
"""The program while the VPN is on, beside a minimal WebKitGTK window, in one run.

  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \\
      python3 bench/vpn_connected.py --build build [--seconds 60] [--presses 5]

1. Idle CPU: the program is connected through kalmird-sim with the home screen shown (the
   status poll, the daemon heartbeat and the speed line's redraws run); the CPU time of the
   program and all its descendants (web and network processes) over --seconds, as a share of
   one core, first with the window focused (the switch's swing runs), then after the page
   was told the window went to the background (the swing rests). The same figure for the
   minimal WebKitGTK window of bench/ is the floor. All are launched through
   WebKitWebDriver, whose own process is not counted.
2. Press -> "connected" shown: from the press to the switch showing "connected", less the
   daemon's own time between the connect request and its tunnel being up (both read from
   kalmird-sim's log), so what remains is what the page adds: the reconciler before the
   request, and the status poll and redraw after it.
--direct: both are launched as a user starts them (no WebKitWebDriver, no --automation, so
the program renders as it does for a user, without GPU compositing); the switch is pressed
and the window's focus taken away with xdotool; "connected" is kalmird-sim having been
given its configuration and the tunnel's few seconds to come up. No press latency then.
More floors then: the minimal window with a ring swinging as the switch does, and with a
line of text changed every 1500 ms as the speed line is with each poll; each costs what the
web view spends on redrawing that much, whatever page draws it. Each is measured with the
web view's defaults and again rendering as the program does (no GPU compositing).
--threads N also lists the N busiest threads ("main" is a process's main thread).
Prints the figures; judges nothing.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import shell_e2e as e2e  # noqa: E402
import vpn_e2e as vpn  # noqa: E402

from shell_startup import CLK_TCK as TICK, comm, cpu_ticks, tree  # noqa: E402


def thread_ticks(pids):
    """utime + stime of every thread of pids, keyed by (process name, thread id, thread name)."""
    out = {}
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                fields = rest.split()
                name = "main" if t == str(p) else head.split("(", 1)[1]
                out[(comm(p), t, name)] = int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                pass
    return out


def idle_share(launched, seconds, threads=0):
    """CPU share of one core used by the launched browser's tree over `seconds`, by process,
    and the `threads` busiest threads."""
    # A WebDriver launch is the driver: only what it started counts.
    pids = tree(launched.proc.pid) if isinstance(launched, DirectLaunch) else tree(launched.proc.pid)[1:]
    before = {p: cpu_ticks(p) / TICK for p in pids}
    tbefore = thread_ticks(pids) if threads else {}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    each = {f"{comm(p)}": (cpu_ticks(p) / TICK - before[p]) / wall * 100 for p in pids}
    busy = []
    if threads:
        after = thread_ticks(pids)
        busy = sorted(((v - tbefore.get(k, 0)) / TICK / wall * 100, k) for k, v in after.items())
        busy = [(share, f"{k[0]}/{k[2]}") for share, k in reversed(busy[-threads:]) if share > 0]
    return sum(each.values()), each, busy


class Opts:
    def __init__(self, build, artifacts):
        self.app = os.path.join(build, "src-velto", "kalmir")
        self.helper = os.path.join(build, "tests", "e2e", "kalmir_e2e_helper")
        if not os.path.exists(self.helper):
            self.helper = os.path.join(build, "src-velto", "kalmir_e2e_helper")
        self.sim = os.path.join(build, "kalmird-sim", "kalmird-sim")
        self.artifacts = artifacts


def sim_log_times(d):
    """Wall-clock ms of the last connect request and the last tunnel-up in kalmird-sim's log."""
    logs = d.invoke("vpn_get_daemon_logs", {"count": 200})["value"]
    req = [e["timestamp"] for e in logs if e["message"].startswith("connecting to ")]
    up = [e["timestamp"] for e in logs if e["message"].startswith("tunnel up to ")]
    return (req[-1] if req else None), (up[-1] if up else None)


PRESS_AND_WATCH = """
const done = arguments[arguments.length - 1];
const sw = document.querySelector('[data-testid=vpn-switch]');
const watch = new MutationObserver(() => {
  if (sw.dataset.state === 'connected') { watch.disconnect(); done({pressed, shown: Date.now()}); }
});
watch.observe(sw, {attributes: true, attributeFilter: ['data-state']});
const pressed = Date.now();
sw.querySelector('button').click();
setTimeout(() => done({pressed, shown: null}), 20000);
"""


def press_latency(d, presses):
    added, total = [], []
    for _ in range(presses):
        r = d.async_script(PRESS_AND_WATCH)
        if not r["shown"]:
            raise AssertionError("the switch did not reach connected")
        requested, up = sim_log_times(d)
        total.append(r["shown"] - r["pressed"])
        added.append((r["shown"] - r["pressed"]) - (up - requested))
        time.sleep(1)
        vpn.press_switch(d)
        vpn.wait_switch(d, "disconnected")
        time.sleep(1)
    return added, total


class DirectLaunch:
    """The program or the minimal window started as a user starts it, with the first-paint probe on."""

    # The power switch's centre in the window: its layout is fixed (500 x 900, no scrolling).
    SWITCH = (262, 622)

    def __init__(self, binary, env, tmp, args=()):
        self.log = os.path.join(tmp, "bench-stderr")
        self.err = open(self.log, "w")
        self.proc = subprocess.Popen([binary, *args], env=dict(env, VELTO_BENCH="paint"), stdout=subprocess.DEVNULL,
                                     stderr=self.err, start_new_session=True)
        e2e.wait_for("the first paint", self.painted, timeout=60)
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                             capture_output=True, text=True, timeout=30).stdout.split()
        if not out:
            raise AssertionError("no window of the launched process")
        self.window = out[-1]

    def painted(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"exited with {self.proc.returncode}; see {self.log}")
        with open(self.log, errors="replace") as f:
            return any(re.match(r"velto-bench \d+ .*first-paint", line) for line in f)

    def press_switch(self):
        x, y = self.SWITCH
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"],
                       check=True, timeout=30)

    @staticmethod
    def unfocus():
        root = re.search(r"Window id: (0x[0-9a-f]+)", subprocess.run(
            ["xwininfo", "-root"], capture_output=True, text=True, timeout=30).stdout).group(1)
        subprocess.run(["xdotool", "mousemove", "1200", "1000", "windowfocus", root], check=True, timeout=30)

    def close(self):
        try:
            os.killpg(self.proc.pid, 15)
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self.err.close()


def minimal_idle(opts, o, args=()):
    floor_env = e2e.Env(o)
    try:
        m = DirectLaunch(os.path.join(opts.build, "bench", "bench_shell_minimal_webview"), floor_env.env,
                         floor_env.tmp, args)
        time.sleep(3)
        measured = idle_share(m, opts.seconds, opts.threads)
        m.close()
    finally:
        floor_env.finish()
    return measured


def main_direct(opts, o):
    floor, floor_each, floor_busy = minimal_idle(opts, o)
    swing = [minimal_idle(opts, o, ["--swing", *mode]) for mode in ([], ["--no-compositing"])]
    ticker = [minimal_idle(opts, o, ["--ticker", *mode]) for mode in ([], ["--no-compositing"])]

    e = e2e.Env(o)
    w = vpn.World(e)
    k = None
    try:
        k = DirectLaunch(o.app, e.env, e.tmp)
        time.sleep(3)  # the server list arrives
        k.press_switch()
        e2e.wait_for("kalmird-sim to be given a configuration", lambda: os.path.exists(w.config_out), timeout=30)
        time.sleep(8)  # the tunnel comes up; the start's refresh and lookup settle
        share, each, busy = idle_share(k, opts.seconds, opts.threads)
        k.unfocus()
        time.sleep(2)
        bg_share, bg_each, bg_busy = idle_share(k, opts.seconds, opts.threads)
    finally:
        if k:
            k.close()
        w.close()
        e.finish()
    report(opts, (floor, floor_each, floor_busy), (share, each, busy), (bg_share, bg_each, bg_busy), [], [],
           swing, ticker)


def report(opts, minimal, focused, background, added, total, swing=None, ticker=None):
    floor, floor_each, floor_busy = minimal
    share, each, busy = focused
    bg_share, bg_each, bg_busy = background
    print(f"idle CPU over {opts.seconds:.0f} s, share of one core ({'direct launch' if opts.direct else 'WebDriver'},"
          f" load {' '.join(open('/proc/loadavg').read().split()[:3])})")
    parts = lambda d: ", ".join(f"{k} {v:.2f}" for k, v in d.items())  # noqa: E731
    print(f"  {'minimal WebKitGTK window':52} {floor:6.2f} %  ({parts(floor_each)})")

    def floors(what, rows):
        for mode, r in zip(("defaults", "no compositing"), rows or []):
            print(f"  {f'minimal window, {what}, {mode}':52} {r[0]:6.2f} %  ({parts(r[1])})")

    floors("the same swing", swing)
    print(f"  {'kalmir, connected, home focused':52} {share:6.2f} %  ({parts(each)})")
    floors("a line every 1.5 s", ticker)
    print(f"  {'kalmir, connected, in background':52} {bg_share:6.2f} %  ({parts(bg_each)})")
    for label, rows in (("minimal", floor_busy), ("focused", busy), ("background", bg_busy)):
        if rows:
            print(f"  busiest threads, {label}: " + ", ".join(f"{n} {v:.2f}" for v, n in rows))
    if not total:
        return
    print(f"press -> \"connected\" shown, {opts.presses} presses (ms)")
    print(f"  {'total':34} median {statistics.median(total):6.0f}  min {min(total):6.0f}  max {max(total):6.0f}")
    print(f"  {'added by the page':34} median {statistics.median(added):6.0f}  min {min(added):6.0f}  max {max(added):6.0f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--presses", type=int, default=5)
    ap.add_argument("--threads", type=int, default=0, help="also list the N busiest threads of each")
    ap.add_argument("--direct", action="store_true", help="launch as a user does, without WebKitWebDriver")
    ap.add_argument("--app", help="another build of the program to measure (an earlier one, say)")
    opts = ap.parse_args()
    o = Opts(opts.build, os.path.join(opts.build, "artifacts"))
    if opts.app:
        o.app = opts.app
    if opts.direct:
        main_direct(opts, o)
        return

    # Floor: the minimal window, idle.
    floor_env = e2e.Env(o)
    try:
        d = e2e.WebDriver(floor_env.env, os.path.join(opts.build, "bench", "bench_shell_minimal_webview"), ["--automation"])
        floor_env.driver = d
        e2e.wait_for("the minimal page", lambda: d.script("return document.readyState === 'complete'"), timeout=60)
        time.sleep(3)
        floor, floor_each, floor_busy = idle_share(d, opts.seconds, opts.threads)
    finally:
        floor_env.finish()

    e = e2e.Env(o)
    w = vpn.World(e)
    try:
        d = e.start()
        vpn.wait_home(d)
        vpn.wait_switch(d, "disconnected")
        added, total = press_latency(d, opts.presses)
        vpn.press_switch(d)
        vpn.wait_switch(d, "connected")
        time.sleep(5)  # the start's refresh and lookup settle
        share, each, busy = idle_share(d, opts.seconds, opts.threads)
        # The window in the background: the page hears what a focus change would tell it.
        d.script("window.dispatchEvent(new Event('blur')); return true")
        time.sleep(2)
        bg_share, bg_each, bg_busy = idle_share(d, opts.seconds, opts.threads)
    finally:
        w.close()
        e.finish()

    report(opts, (floor, floor_each, floor_busy), (share, each, busy), (bg_share, bg_each, bg_busy), added, total)


if __name__ == "__main__":
    main()
