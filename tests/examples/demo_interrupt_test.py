#!/usr/bin/env python3
"""scripts/demo survives an interrupt at any point.

Runs `scripts/demo --prebuilt BUILD` (the hosts and the peer supervisor of
this build tree; nothing is built) and interrupts it while its peers start:

1. SIGTERM to the script alone, as `kill` sends it;
2. SIGINT to its whole process group, as Ctrl-C in a terminal sends it;
3. SIGKILL to the script once its peers are up: no clean-up can run, the
   peers outlive it, and the next run must stop them instead of refusing
   to start ("peers are already running for this run").

After 1 and 2 no process recorded for the run (the supervisor, every peer)
may be left; after 3 the next run must pass end to end, and nothing of
either run may be left once it has ended.

    demo_interrupt_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time

START_TIMEOUT = 150  # seconds for the peers to start: about 2 alone, far more on a loaded machine
RUN_TIMEOUT = 300   # seconds for a whole demo run


def start_time(pid):
    """The start time of `pid` from procfs, None when there is no such
    process or it is a zombie (a zombie no longer runs)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return None if fields[0] == "Z" else int(fields[19])


def recorded(run_dir):
    """(name, pid, start time) of every process the run recorded."""
    files = [os.path.join(run_dir, "supervisor.pid")]
    pids_dir = os.path.join(run_dir, "pids")
    if os.path.isdir(pids_dir):
        files += [os.path.join(pids_dir, n) for n in sorted(os.listdir(pids_dir))]
    out = []
    for path in files:
        try:
            with open(path) as f:
                pid, start = f.read().split()
        except (OSError, ValueError):
            continue
        out.append((os.path.basename(path), int(pid), int(start)))
    return out


def alive(run_dir):
    """The recorded processes that still run as recorded."""
    return [(n, p) for n, p, s in recorded(run_dir) if start_time(p) == s]


def await_alive_empty(run_dir, seconds=10):
    end = time.monotonic() + seconds
    while alive(run_dir) and time.monotonic() < end:
        time.sleep(0.05)
    return alive(run_dir)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print(("ok:   " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            self.failures.append(what)


def forget_run(run_dir):
    """Removes a finished run's folder, so that the waits below see only
    what the next run writes."""
    if not alive(run_dir):
        shutil.rmtree(run_dir, ignore_errors=True)


def start_demo(source, build, log_name):
    log = open(os.path.join(build, "demo-interrupt-%s.log" % log_name), "wb")
    # Its own session: a signal to its group reaches it and its children
    # only, as a terminal's Ctrl-C does.
    proc = subprocess.Popen([os.path.join(source, "scripts", "demo"), "--prebuilt", build],
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    proc.log_path = log.name
    log.close()
    return proc


def await_start_up(run_dir, proc):
    """Waits until the supervisor has recorded itself and a first peer, and
    returns whether the peers were still starting then."""
    end = time.monotonic() + START_TIMEOUT
    while time.monotonic() < end and proc.poll() is None:
        pids = os.path.join(run_dir, "pids")
        if os.path.exists(os.path.join(run_dir, "supervisor.pid")) and os.path.isdir(pids) \
                and os.listdir(pids):
            return not os.path.exists(os.path.join(run_dir, "peers.json"))
        time.sleep(0.01)
    raise RuntimeError("the peers did not start within %d s" % START_TIMEOUT)


def await_up(run_dir, proc):
    end = time.monotonic() + START_TIMEOUT
    while time.monotonic() < end and proc.poll() is None:
        if os.path.exists(os.path.join(run_dir, "peers.json")):
            return
        time.sleep(0.05)
    raise RuntimeError("the peers were not up within %d s" % START_TIMEOUT)


def whole(proc):
    with open(proc.log_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def tail(proc):
    return whole(proc)[-3000:]


def interrupt_during_start_up(source, build, run_dir, checks, label, send, expected):
    forget_run(run_dir)
    proc = start_demo(source, build, label)
    during = await_start_up(run_dir, proc)
    send(proc)
    try:
        rc = proc.wait(RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        rc = proc.wait()
    checks.expect(rc == expected, "%s: the demo exits %d (got %d)%s" % (
        label, expected, rc, "" if during else " [the peers were up already]"))
    left = await_alive_empty(run_dir)
    checks.expect(not left, "%s: nothing of the run is left (left: %s)" % (label, left))
    if rc != expected or left:
        print(tail(proc))


def main():
    source, build = sys.argv[1], sys.argv[2]
    run_dir = os.path.join(build, "peers", "manual")
    checks = Checks()

    interrupt_during_start_up(source, build, run_dir, checks, "SIGTERM to the script",
                              lambda p: os.kill(p.pid, signal.SIGTERM), 143)
    interrupt_during_start_up(source, build, run_dir, checks, "SIGINT to the group (Ctrl-C)",
                              lambda p: os.killpg(p.pid, signal.SIGINT), 130)

    # Killed outright once the peers are up: they outlive the script.
    forget_run(run_dir)
    proc = start_demo(source, build, "killed")
    await_up(run_dir, proc)
    stale = recorded(run_dir)
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait()
    time.sleep(0.5)
    checks.expect(bool(alive(run_dir)), "SIGKILL: the killed run's peers outlive it (the premise)")

    again = start_demo(source, build, "after-kill")
    try:
        rc = again.wait(RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(again.pid, signal.SIGKILL)
        rc = again.wait()
    # The whole log: the demo's first lines say what it stopped, and it
    # prints far more than the tail shown on failure.
    log = whole(again)
    checks.expect(rc == 0, "the next run passes end to end (exit %d)" % rc)
    checks.expect("already running" not in log, "the next run does not refuse to start")
    checks.expect("stopping the peers of an earlier run" in log,
                  "the next run says it stops the earlier run's peers")
    still = [(n, p) for n, p, s in stale if start_time(p) == s]
    checks.expect(not still, "nothing of the killed run is left (left: %s)" % still)
    left = await_alive_empty(run_dir)
    checks.expect(not left, "nothing of the next run is left after it ended (left: %s)" % left)
    if rc != 0:
        print(log[-3000:])

    # Never leave a run behind, whatever failed above.
    subprocess.run([os.path.join(build, "tests", "peers", "tarn_peers_supervisor"), "down",
                    "--manual"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if checks.failures:
        print("%d check(s) failed" % len(checks.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
