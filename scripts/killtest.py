#!/usr/bin/env python3
"""Kill test: the real program killed with SIGKILL at random moments loses
nothing it accepted and leaves no file it cannot read.

The simulated network (`kelvora-sim` on a pseudo-terminal of its own, so the
line outlives every restart of the program) streams 70 Audio Samplers. Every
few seconds a group of them goes quiet and later sends its gap as a burst of
history records; new Audio Level Indicators join, and the network answers
discovery unasked with a meter that is configured whenever it is found, so
the program saves its device file again and again. The configuration is
written at every start (the version) and at every clean quit (the port).

`kelvora --headless` (the program without its window, which decides what a
window would ask for and so saves the device file on each new device) is
started on one data folder and killed with SIGKILL at a random moment (from
a seeded generator, printed) `--kills` times. A TCP client of its data server
records every data line with the moment it arrived; a sample counts as
accepted when its line arrived more than a second before the kill.

After every kill: every day file is exactly 1,382,400 bytes, the device file
and the configuration parse strictly. Every `--check-every` kills, and after
the last, the program is started once more (replaying its journal), quit
cleanly with SIGTERM, and then: every accepted sample so far lies in its day
file with the level of its line, and the event log of that start shows a
normal start with nothing renamed aside or unreadable. The last check start
runs the program with its window (offscreen).

Usage: scripts/killtest.py [--build DIR] [--kills 20] [--seed N] [--check-every 5]
                           [--max-delay 9] [--keep]
Exit 0 when no sample was lost and every file was whole, 1 otherwise.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))

import kelvora_harness as kh  # noqa: E402

SAMPLERS = 70
SIM_ARGS = ["--samplers", str(SAMPLERS), "--indicators", "2", "--burst-every", "5", "--burst-length", "12",
            "--burst-samplers", "10", "--announce-every", "3", "--meter", "--join-every", "4", "--join-max", "10"]


class Failure(Exception):
    pass


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--kills", type=int, default=20)
    ap.add_argument("--seed", type=int, default=None, help="seed of the kill moments (default: from the time)")
    ap.add_argument("--check-every", type=int, default=5,
                    help="a clean start and full check after every N kills (and after the last)")
    ap.add_argument("--max-delay", type=float, default=9.0, help="latest kill, in seconds after the start")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time()) % 100000
    print("killtest: seed %d, %d kills, kill moments 0.2 .. %.1f s after each start"
          % (seed, args.kills, args.max_delay), flush=True)
    rng = random.Random(seed)
    build = os.path.abspath(args.build)
    for exe in ("kelvora", "kelvora-sim"):
        if not os.access(os.path.join(build, exe), os.X_OK):
            sys.exit("killtest: %s/%s is not built" % (build, exe))

    work = tempfile.mkdtemp(prefix="kelvora-killtest-")
    folder = kh.Folder(work, SAMPLERS, kh.free_port())
    env = kh.env_for(folder)
    samplers = [kh.long_address(i) for i in range(SAMPLERS)]
    sim_log = os.path.join(work, "sim.txt")
    errors = os.path.join(work, "kelvora-stderr.txt")
    sim = kh.start_sim(build, folder, SIM_ARGS, env, sim_log)
    rec = kh.Recorder(folder.tcp_port)
    rec.start()

    accepted = {}  # (address, datetime) -> level
    stats = {"kills": 0, "checked": 0, "lost": 0, "files": 0, "clean": 0, "problems": []}

    def problem(text):
        stats["problems"].append(text)
        print("killtest: PROBLEM: " + text, flush=True)

    def take_lines(until):
        """Lines that arrived before `until` (monotonic) become accepted."""
        n = 0
        for arrived, raw in rec.take():
            parsed = kh.parse_data_line(raw)
            if parsed is None:
                problem("data line not understood: %r" % raw[:80])
                continue
            _, t, address, level = parsed
            if arrived < until:
                accepted[(address, t)] = level
                n += 1
        return n

    def check_files(when):
        files = folder.day_files()
        stats["files"] += len(files) + 2
        for path in files:
            size = os.path.getsize(path)
            if size != kh.DAY_FILE_SIZE:
                problem("%s: day file %s is %d bytes" % (when, os.path.basename(path), size))
        for p in kh.check_device_file(folder.device_path(), samplers):
            problem("%s: %s" % (when, p))
        for p in kh.check_ini(folder.ini_path(), [("Communication", "ComPort"), ("Communication", "ServerPort"),
                                                  ("Communication", "TransmitHistoryData")]):
            problem("%s: %s" % (when, p))
        aside = folder.aside_files()
        if aside:
            problem("%s: files renamed aside: %s" % (when, [os.path.basename(a) for a in aside]))

    def check_samples(when):
        lost = []
        for (address, t), level in accepted.items():
            path = os.path.join(folder.days, "KVR%s.dat" % kh.day_key(address, t.date()))
            stored = kh.read_level(path, t.hour * 3600 + t.minute * 60 + t.second)
            if stored is None or abs(stored - level) > 0.051:
                lost.append((address, t, level, stored))
        stats["checked"] = len(accepted)
        if lost:
            stats["lost"] = max(stats["lost"], len(lost))
            for address, t, level, stored in lost[:10]:
                problem("%s: sample of %016x at %s level %.1f: day file holds %s" % (when, address, t, level, stored))
            problem("%s: %d of %d accepted samples not in their day files" % (when, len(lost), len(accepted)))

    def clean_run(index, window):
        """A start that replays the journal, then a clean quit; checks all."""
        offset = folder.log_size()
        extra = [] if window else ["--headless"]
        app = kh.start_kelvora(build, env, extra, errors)
        time.sleep(6)
        if app.poll() is not None:
            problem("check start %d: the program ended by itself (exit %s)" % (index, app.returncode))
        app.send_signal(signal.SIGTERM)
        try:
            rc = app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
            rc = "hung"
            problem("check start %d: no clean quit within 60 s" % index)
        if rc != 0:
            problem("check start %d: exit %s" % (index, rc))
        time.sleep(0.3)
        take_lines(time.monotonic())
        log = folder.log_since(offset)
        if "Kelvora Started - version:" not in log:
            problem("check start %d: no normal start in the event log" % index)
        for line in kh.bad_log_lines(log):
            problem("check start %d: event log: %s" % (index, line.strip()[:200]))
        replay = [line for line in log.splitlines() if "Journal replayed" in line or "whole entry" in line]
        check_files("after check start %d" % index)
        check_samples("after check start %d" % index)
        stats["clean"] += 1
        print("killtest: check start %d (%s): %d accepted samples checked, %s"
              % (index, "window, offscreen" if window else "headless", len(accepted),
                 "; ".join(r.split(": ", 1)[-1] for r in replay) or "no journal to replay"), flush=True)

    try:
        time.sleep(1)
        for k in range(1, args.kills + 1):
            delay = rng.uniform(0.2, args.max_delay)
            app = kh.start_kelvora(build, env, ["--headless"], errors)
            time.sleep(delay)
            alive = app.poll() is None
            app.send_signal(signal.SIGKILL)
            killed_at = time.monotonic()
            app.wait()
            stats["kills"] += 1
            if not alive:
                problem("kill %d: the program had ended by itself (exit %s)" % (k, app.returncode))
            time.sleep(0.3)
            n = take_lines(killed_at - 1.0)
            check_files("after kill %d" % k)
            print("killtest: kill %2d at %.2f s after the start: %4d samples accepted in this run"
                  % (k, delay, n), flush=True)
            if k % args.check_every == 0 or k == args.kills:
                clean_run(k, window=(k == args.kills))
    except Failure:
        pass
    finally:
        rec.stop = True
        sim_figures = kh.stop_sim(sim, sim_log)
        if args.keep or stats["problems"]:
            print("killtest: work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    print("killtest: summary: seed %d, kills %d, clean check starts %d, samples checked %d, samples lost %d, "
          "files checked %d, problems %d; simulator: %s"
          % (seed, stats["kills"], stats["clean"], stats["checked"], stats["lost"], stats["files"],
             len(stats["problems"]), sim_figures))
    return 1 if stats["problems"] or stats["lost"] or stats["checked"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
