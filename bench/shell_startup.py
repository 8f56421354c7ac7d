#!/usr/bin/env python3
"""Start-up and idle memory of the program beside a minimal WebKitGTK window, in one run.

  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \\
      python3 bench/shell_startup.py --build build [--runs 5] [--idle 5]

Both are launched the same way, through WebKitWebDriver (whose overhead both carry):
"ready" is the moment the page's document is complete (and, for the program, its bridge is
present); idle memory is the summed PSS (smaps_rollup) of the launched process and all its
descendants (web and network processes) after --idle seconds. Prints a table; judges nothing.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import shell_e2e as e2e  # noqa: E402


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


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(binary, env, idle, program):
    t0 = time.monotonic()
    d = e2e.WebDriver(env, binary, ["--automation"])
    check = ("return document.readyState === 'complete'"
             + (" && !!window.__VELTO_INTERNALS__" if program else ""))
    e2e.wait_for("ready", lambda: d.script(check), timeout=60, interval=0.02)
    ready = time.monotonic() - t0
    time.sleep(idle)
    launched = [c for c in children(d.proc.pid)]
    pids = [p for root in launched for p in tree(root)]
    mem = sum(pss_kib(p) for p in pids)
    d.close()
    return ready, mem, len(pids)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=float, default=5)
    opts = ap.parse_args()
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
            r, m, procs = one_run(binary, env, opts.idle, program)
            readies.append(r * 1000)
            mems.append(m / 1024)
        print(f"{name:28} {statistics.median(readies):18.0f} {min(readies):7.0f} "
              f"{statistics.median(mems):8.1f} {procs:5d}")


if __name__ == "__main__":
    main()
