#!/usr/bin/env python3
"""Start-up, idle memory, idle CPU and bridge latency of the program beside a minimal WebKitGTK
window, all in one invocation so that both meet the same machine load.

  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \\
      python3 bench/shell_startup.py --build build [--runs 5] [--idle 8] [--cpu-seconds 60]

Direct launch (the default): the program starts as a user starts it, with kalmird-sim on a
private system bus (its fake systemd too) and connected; the minimal window is
bench_shell_minimal_webview. Both are launched with VELTO_BENCH set, which turns on the probe
of velto/gtk/bench_probe.hpp: "ready" is the first paint of the first screen (the program's
first tab screen), printed by the launched process with its CLOCK_MONOTONIC time, and with
the page's share of it (from the document's navigation to that paint), so what is left is the
native start: the process, the web engine and the web process coming up.
Per run, --idle seconds after exec, the PSS (smaps_rollup) of the program, its web process and
its network process (and any other descendant) is read; then the CPU time of the whole tree
over --cpu-seconds. The targets are run alternately, so load drifts hit both alike.
Then the bridge: --calls sequential round trips in each (the bare script message in the
minimal window; a trivial plug-in call, plugin:app|version, in the program), three batches a
launch, --bridge-launches launches of each taken in turn (the median batch is compared), then
bench_vpn_roundtrip and the page's Brotli size. Prints tables beside their floors and the
targets; judges nothing (exit code 0 unless a run failed).

--kept-profile: each target keeps one profile (data, cache, configuration) across its start-up
runs, primed by a first start that is not counted, so the runs are a user's usual start rather
than the first one ever (the program then finds its key pair and settings stored).

--webdriver: the older launch through WebKitWebDriver, without a daemon ("ready" is the
document being complete); both carry the driver's own cost.
"""
import argparse
import contextlib
import fcntl
import json
import math
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CLK_TCK = os.sysconf("SC_CLK_TCK")
ROLES = ("program", "web", "network", "other")


# ---- the process tree ----

def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def tree(pid):
    seen, todo = [], [pid]
    while todo:
        p = todo.pop()
        seen.append(p)
        todo += children(p)
    return seen


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def role(pid, root):
    if pid == root:
        return "program"
    name = comm(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def pss_kib(pid):
    return rollup_kib(pid)[0]


def rollup_kib(pid):
    """(PSS, USS) of pid. PSS splits every shared page among the processes mapping it, so
    the WebKit libraries count half as much while any other WebKit process runs on the
    machine; USS (the private pages) does not depend on that."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def foreign_webkit(ours):
    """WebKit processes on the machine outside our tree (they halve our libraries' PSS)."""
    n = 0
    for d in os.listdir("/proc"):
        if d.isdigit() and int(d) not in ours and comm(int(d)).startswith("WebKit"):
            n += 1
    return n


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime of all threads
    except (OSError, IndexError, ValueError):
        return 0


def mem_by_role(root):
    pss, uss = dict.fromkeys(ROLES, 0.0), dict.fromkeys(ROLES, 0.0)
    for p in tree(root):
        a, b = rollup_kib(p)
        pss[role(p, root)] += a / 1024
        uss[role(p, root)] += b / 1024
    return pss, uss


def tree_cpu_percent(root, seconds):
    """CPU of the tree over seconds, in percent of one core; a process that appears or
    ends inside the window counts with what it used inside it as far as it is seen."""
    start = {p: cpu_ticks(p) for p in tree(root)}
    t0 = time.monotonic()
    time.sleep(seconds)
    used = 0
    for p in tree(root):
        used += cpu_ticks(p) - start.get(p, 0)
    return 100.0 * used / CLK_TCK / (time.monotonic() - t0)


# ---- the daemon side ----

class DaemonSide:
    """A private system bus, kalmird-sim with its fake systemd, and the loopback update
    server and mock service when their ports are free, as scripts/run-dev.sh sets them up.
    Without the service the page's first account refresh runs into its 1000 ms start-up
    wait, which a user with a network does not meet."""

    def __init__(self, build, work):
        self.procs = []
        self.env = {}
        sim = os.path.join(build, "kalmird-sim", "kalmird-sim")
        conf = os.path.join(work, "system-bus.conf")
        bus = os.path.join(work, "system_bus_socket")
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={bus}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="{_user()}"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""")
        self._start(["dbus-daemon", f"--config-file={conf}", "--nofork"])
        _wait(lambda: os.path.exists(bus), "the private system bus")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={bus}"
        sock = os.path.join(work, "daemon.sock")
        self.env["KALMIR_DAEMON_SOCKET"] = sock
        r, w = os.pipe()
        self._start([sim, "--socket", sock, "--fake-systemd", "--ready-fd", str(w)],
                    env=dict(os.environ, **self.env), pass_fds=(w,))
        os.close(w)
        _wait(lambda: _readable(r), "kalmird-sim", timeout=10)
        os.close(r)
        releases = os.path.join(work, "releases")
        os.makedirs(releases, exist_ok=True)
        server = os.path.join(ROOT, "tools", "update-server", "update_server.py")
        if os.path.exists(server) and _port_free(8788):
            self._start([sys.executable, server, "serve", "--dir", releases, "--port", "8788"])
        service = os.path.join(ROOT, "tools", "mock-service", "mock_service.py")
        self.lock = None
        if os.path.exists(service):
            # The end-to-end tests take the same lock for the port the page is built for.
            self.lock = open("/tmp/kalmir-mock-service-8787.lock", "w")
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                print("waiting for another run's mock service (port 8787) to end", flush=True)
                fcntl.flock(self.lock, fcntl.LOCK_EX)
            # Probed by connecting: a port that an earlier run left in TIME_WAIT refuses a
            # plain bind, while the service (SO_REUSEADDR) takes it.
            if not _accepts(8787):
                self._start([sys.executable, service, "--release-dir", releases])
                _wait(lambda: _accepts(8787), "the mock service")
            else:
                print("note: another process answers on 127.0.0.1:8787; should it stop, the page's"
                      " first account refresh meets its 1000 ms wait", flush=True)

    def _start(self, argv, **kw):
        self.procs.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw))

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.lock:
            self.lock.close()


def _user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def _readable(fd):
    import select
    return bool(select.select([fd], [], [], 0)[0])


def _port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def _accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def _wait(fn, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return
        time.sleep(0.02)
    raise RuntimeError(f"{what} did not come up")


# ---- one launch ----

class Launch:
    def __init__(self, binary, env, bench, home=None):
        self.kept = home is not None
        self.home = home or tempfile.mkdtemp(prefix="kalmir-bench-")
        os.chmod(self.home, 0o700)
        env = dict(env, XDG_RUNTIME_DIR=self.home, XDG_DATA_HOME=self.home, XDG_CACHE_HOME=self.home,
                   XDG_CONFIG_HOME=self.home, NO_AT_BRIDGE="1", VELTO_BENCH=bench)
        self.log = os.path.join(self.home, "stderr")
        self.err = open(self.log, "w")
        self.t0_us = time.monotonic_ns() // 1000
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=self.err,
                                     start_new_session=True)
        self._seen = 0

    def wait_event(self, name, timeout=60.0):
        """The probe's report of event name: (microseconds after exec, payload)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.log, errors="replace") as f:
                for line in f:
                    m = re.match(r"velto-bench (\d+) (.*)$", line)
                    if not m:
                        continue
                    try:
                        payload = json.loads(m.group(2))
                    except ValueError:
                        continue
                    if payload.get("event") == "bridge-error":
                        raise RuntimeError(f"bridge call failed: {payload.get('error')}")
                    if payload.get("event") == name:
                        return int(m.group(1)) - self.t0_us, payload
            if self.proc.poll() is not None:
                raise RuntimeError(f"exited with {self.proc.returncode} before {name}; see {self.log}")
            time.sleep(0.01)
        raise RuntimeError(f"no {name} within {timeout} s; see {self.log}")

    def close(self):
        kids = {p: comm(p) for p in tree(self.proc.pid)[1:]}
        self._stop(kids)
        # The next launch must not share pages with this one's processes.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(self._same(p, c) for p, c in kids.items()):
            time.sleep(0.05)

    @staticmethod
    def _same(pid, name):
        return bool(name) and comm(pid) == name

    def _stop(self, kids):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for p, name in kids.items():  # web processes outside the group, if any are left
            if self._same(p, name):
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
        self.err.close()
        if not self.kept:
            shutil.rmtree(self.home, ignore_errors=True)


# ---- reports ----

def med_max(xs):
    return statistics.median(xs), max(xs)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def direct(opts, targets, env):
    results = {name: {"paint": [], "page": [], "cpu": [], "pss": [], "uss": []} for name, _ in targets}
    with contextlib.ExitStack() as kept:  # the kept profiles go also when a run fails
        homes = {}
        if opts.kept_profile:
            # A user's usual start: the profile the first start left. That first start is not counted.
            for name, binary in targets:
                homes[name] = kept.enter_context(
                    tempfile.TemporaryDirectory(prefix="kalmir-bench-kept-", ignore_cleanup_errors=True))
                launch = Launch(binary, env, "paint", homes[name])
                try:
                    launch.wait_event("first-paint")
                    time.sleep(2)
                finally:
                    launch.close()
        for run in range(opts.runs):
            for name, binary in targets:
                launch = Launch(binary, env, "paint", homes.get(name))
                try:
                    paint_us, painted = launch.wait_event("first-paint")
                    rest = opts.idle - (time.monotonic_ns() // 1000 - launch.t0_us) / 1e6
                    if rest > 0:
                        time.sleep(rest)
                    pss, uss = mem_by_role(launch.proc.pid)
                    others = foreign_webkit(set(tree(launch.proc.pid)))
                    cpu = tree_cpu_percent(launch.proc.pid, opts.cpu_seconds) if opts.cpu_seconds > 0 else 0.0
                finally:
                    launch.close()
                r = results[name]
                r["paint"].append(paint_us / 1000)
                r["page"].append(float(painted.get("page_ms", float("nan"))))
                r["cpu"].append(cpu)
                r["pss"].append(pss)
                r["uss"].append(uss)
                page = f" (page {r['page'][-1]:.0f})" if not math.isnan(r["page"][-1]) else ""
                print(f"  run {run + 1} {name:8} paint {paint_us / 1000:5.0f} ms{page}  PSS/USS MiB "
                      + " ".join(f"{k} {pss[k]:.1f}/{uss[k]:.1f}" for k in ROLES if k != "other" or pss[k])
                      + f"  total {sum(pss.values()):.1f}/{sum(uss.values()):.1f}  CPU {cpu:.2f} %"
                      f"  (load {loadavg()}, {others} other WebKit processes)", flush=True)
    return results


def bridge(opts, targets, env):
    """Each target launched --bridge-launches times, the targets in turn, so that load drifts
    between launches hit all of them alike; every launch gives three batches."""
    batches = {name: [] for name, _ in targets}
    for _ in range(opts.bridge_launches):
        for name, binary in targets:
            launch = Launch(binary, env, f"bridge:{opts.calls}")
            try:
                launch.wait_event("first-paint")
                _, payload = launch.wait_event("bridge", timeout=60 + opts.calls * 0.1)
            finally:
                launch.close()
            batches[name] += payload["batches"]
    return {name: (statistics.median(b), min(b), max(b)) for name, b in batches.items()}


def vpn_roundtrip(directory):
    exe = os.path.join(directory, "bench_vpn_roundtrip")
    if not os.path.exists(exe):
        return None
    text = subprocess.run([exe], capture_output=True, text=True, timeout=300).stdout
    rows = {}
    for line in text.splitlines():
        m = re.match(r"(.+?)\s+n=\d+\s+p50=\s*([\d.]+) us\s+p99=\s*([\d.]+) us", line)
        if m:
            rows[m.group(1).strip()] = (float(m.group(2)), float(m.group(3)))
        m = re.match(r"invoke_handler / PipeClient::request, .*median ([\d.]+)x, range ([\d.]+)x to ([\d.]+)x", line)
        if m:
            rows["rounds"] = tuple(float(g) for g in m.groups())
    return rows


def page_size():
    try:
        text = subprocess.run(["node", os.path.join(ROOT, "bench", "page_size.mjs")], capture_output=True,
                              text=True, timeout=120).stdout
    except OSError:
        return None
    m = re.search(r"dist/ brotli total: (\d+) bytes", text)
    return int(m.group(1)) if m else None


def main_direct(opts):
    minimal = os.path.join(opts.build, "bench", "bench_shell_minimal_webview")
    program = os.path.join(opts.build, "src-velto", "kalmir")
    targets = [("minimal", minimal), ("kalmir", program)]
    if opts.before:
        targets.append(("before", os.path.join(opts.before, "kalmir")))
    work = tempfile.mkdtemp(prefix="kalmir-bench-daemon-")
    print(f"load before: {loadavg()}  ({os.cpu_count()} cores)")
    daemon = DaemonSide(opts.build, work)
    try:
        env = dict(os.environ, **daemon.env)
        res = direct(opts, targets, env) if opts.runs > 0 else None
        br = bridge(opts, targets, env) if opts.calls > 0 and opts.bridge_launches > 0 else None
    finally:
        daemon.close()
        shutil.rmtree(work, ignore_errors=True)
    vpn = None if opts.no_vpn else vpn_roundtrip(os.path.join(opts.build, "bench"))
    vpn_before = vpn_roundtrip(opts.before) if opts.before and not opts.no_vpn else None
    size = None if opts.no_page else page_size()

    print(f"\nload after: {loadavg()}")
    if res:
        print(f"\nDirect launch, {opts.runs} runs each, PSS at {opts.idle:g} s, CPU over {opts.cpu_seconds:g} s")
        print(f"{'MiB (median / max)':24}" + "".join(f"{n:>18}" for n, _ in targets))
        for kind in ("pss", "uss"):
            for k in ROLES + ("total",):
                cells = []
                for n, _ in targets:
                    vals = [sum(p.values()) if k == "total" else p[k] for p in res[n][kind]]
                    cells.append("%8.1f /%7.1f" % med_max(vals))
                print(f"{kind.upper() + ' ' + k:24}" + "".join(f"{c:>18}" for c in cells))
        for label, key, fmt in (("first paint ms", "paint", "%8.0f /%7.0f"),
                                (" of it the page's", "page", "%8.0f /%7.0f"),
                                ("idle CPU % of a core", "cpu", "%8.2f /%7.2f")):
            # An earlier build may not report the page's share.
            print(f"{label:24}" + "".join(f"{fmt % med_max(res[n][key]) if not math.isnan(sum(res[n][key])) else '-':>18}"
                                          for n, _ in targets))
        tot = {n: [sum(p.values()) for p in res[n]["pss"]] for n, _ in targets}
        mm = med_max(tot["minimal"])
        pm = statistics.median(res["minimal"]["paint"])
        for n, _ in targets[1:]:
            km = med_max(tot[n])
            pk = statistics.median(res[n]["paint"])
            print(f"\ntargets ({n}):")
            print(f"  PSS median {km[0]:.1f} <= {mm[0] + 25:.1f} and max {km[1]:.1f} <= {mm[1] + 25:.1f} (minimal + 25 MiB):"
                  f" {'yes' if km[0] <= mm[0] + 25 and km[1] <= mm[1] + 25 else 'NO'}")
            print(f"  first paint median {pk:.0f} <= {pm + 150:.0f} ms (minimal + 150 ms): {'yes' if pk <= pm + 150 else 'NO'}")
            ck = statistics.median(res[n]["cpu"])
            if opts.cpu_seconds > 0:
                print(f"  idle CPU median {ck:.2f} <= 0.50 %: {'yes' if ck <= 0.5 else 'NO'}")
    if br:
        print(f"\nBridge, {opts.bridge_launches} launches x 3 batches of {opts.calls} sequential round trips"
              " (ms per call: median batch / best / worst)")
        print(f"  {'bare script message (minimal)':36} {br['minimal'][0]:.3f} / {br['minimal'][1]:.3f} / {br['minimal'][2]:.3f}")
        for n, _ in targets[1:]:
            print(f"  {'plugin:app|version (' + n + ')':36} {br[n][0]:.3f} / {br[n][1]:.3f} / {br[n][2]:.3f}"
                  f"   {br[n][0] / br['minimal'][0]:.2f}x the floor (target 1.2x):"
                  f" {'yes' if br[n][0] <= 1.2 * br['minimal'][0] else 'NO'};"
                  f" best {br[n][1] / br['minimal'][1]:.2f}x")
    for label, rows in (("", vpn), (" (before)", vpn_before)):
        if not rows:
            continue
        print(f"\nDaemon commands{label} (us: p50 / p99)")
        for k, v in rows.items():
            if k != "rounds":
                print(f"  {k:44} {v[0]:8.1f} / {v[1]:8.1f}")
        a = rows.get("vpn_get_status via invoke_handler")
        b = rows.get("PipeClient::request to kalmird-sim")
        if a and b:
            print(f"  invoke_handler {a[0] / b[0]:.2f}x PipeClient::request (target 2x): {'yes' if a[0] <= 2 * b[0] else 'NO'}")
        if "rounds" in rows:
            med, lo, hi = rows["rounds"]
            print(f"  the same, round by round (the two take turns): median {med:.2f}x, range {lo:.2f}x to {hi:.2f}x")
    if size is not None:
        print(f"\nPage: {size} bytes Brotli (budget 250000): {'yes' if size <= 250000 else 'NO'}")


# ---- the older WebDriver launch ----

def main_webdriver(opts):
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import shell_e2e as e2e  # noqa: E402

    targets = [("minimal WebKitGTK window", os.path.join(opts.build, "bench", "bench_shell_minimal_webview"), False),
               ("kalmir", os.path.join(opts.build, "src-velto", "kalmir"), True)]
    print(f"{'target':28} {'ready ms (median)':>18} {'min':>7} {'PSS MiB':>8} {'procs':>5}")
    for name, binary, program in targets:
        readies, mems, procs = [], [], 0
        for _ in range(opts.runs):
            tmp = tempfile.mkdtemp(prefix="kalmir-bench-")
            env = dict(os.environ, XDG_RUNTIME_DIR=tmp, XDG_DATA_HOME=tmp, XDG_CACHE_HOME=tmp,
                       KALMIR_DAEMON_SOCKET=os.path.join(tmp, "none.sock"), NO_AT_BRIDGE="1")
            os.chmod(tmp, 0o700)
            t0 = time.monotonic()
            d = e2e.WebDriver(env, binary, ["--automation"])
            check = ("return document.readyState === 'complete'"
                     + (" && !!window.__VELTO_INTERNALS__" if program else ""))
            e2e.wait_for("ready", lambda: d.script(check), timeout=60, interval=0.02)
            readies.append((time.monotonic() - t0) * 1000)
            time.sleep(opts.idle)
            pids = [p for root in children(d.proc.pid) for p in tree(root)]
            mems.append(sum(pss_kib(p) for p in pids) / 1024)
            procs = len(pids)
            d.close()
            shutil.rmtree(tmp, ignore_errors=True)
        print(f"{name:28} {statistics.median(readies):18.0f} {min(readies):7.0f} "
              f"{statistics.median(mems):8.1f} {procs:5d}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=8, help="seconds after exec when PSS is read")
    ap.add_argument("--cpu-seconds", type=float, default=60, help="idle CPU window after that (0: none)")
    ap.add_argument("--calls", type=int, default=500, help="sequential bridge round trips (0: none)")
    ap.add_argument("--bridge-launches", type=int, default=3, help="launches of each target for the bridge")
    ap.add_argument("--no-vpn", action="store_true", help="skip bench_vpn_roundtrip")
    ap.add_argument("--no-page", action="store_true", help="skip the page's Brotli size")
    ap.add_argument("--before", help="a directory with an earlier kalmir (and bench_vpn_roundtrip) to run beside")
    ap.add_argument("--kept-profile", action="store_true",
                    help="start-up runs reuse one profile per target, as a user's usual start does")
    ap.add_argument("--webdriver", action="store_true", help="the older launch through WebKitWebDriver")
    opts = ap.parse_args()
    opts.build = os.path.abspath(opts.build)
    if opts.webdriver:
        main_webdriver(opts)
    else:
        main_direct(opts)


if __name__ == "__main__":
    main()
