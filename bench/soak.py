#!/usr/bin/env python3
"""Soak: a simulated day of the whole installation, compressed into minutes.

The real `kelvora` runs with its window on a virtual X display against
`kelvora-sim` (70 Audio Samplers on a pseudo-terminal of its own) with 100 TCP
clients, alarm mail to a local SMTP server, and everything a day brings:

  history    at its first contact the controller hands over the half hour
             before (every sampler), and every 20 s a group of 10 samplers
             drops out of radio contact for 15 to 45 s and then sends the gap
             as a burst of history records
  devices    2 of the 70 samplers are unknown to the program (not in its
             device file: their data is refused and discovery runs), and a
             new Audio Level Indicator joins every 90 s
  controller every 150 s the controller goes silent for 40 s (its samplers
             keep their seconds and send them when it is back)
  alarms     10 samplers have an alarm level near their night-time level and
             an alarm address; the mail goes to a local SMTP server (STARTTLS,
             a certificate of this run, a login) started by this script
  clients    100 TCP clients: 10 never read (the server drops them once their
             backlog is full), 10 reconnect every 30 s, the rest read all
  midnight   the program's clock starts at 23:58:30, so the run passes a day
             change: new day files, the day-set cache turning over, history
             records that land in the previous day

The compression: the clock runs at its real rate (a faster clock would
multiply the samples per second and shorten every timer of the program, so
it would measure another program); what is compressed is the day's events,
which come every few seconds to minutes instead of a few times a day, and the
midnight, which is put early in the run. A default run is 10 minutes; the
first 4 (the start, the history hand-over, the midnight, the first joining
device and the first controller outage and return) are warm-up: memory
reaches its working size there, and must stay flat after it.

Checks (exit 1 when one fails):
  samples    every record the simulator put on the line for a known sampler
             (its own log, --sent-log) lies in a day file after a clean quit,
             and every stored second was sent or is the mean the program
             puts into a single missing second: sent = stored
  memory     resident memory at the end at most 10 % (and at least 8 MB)
             above the figure after warm-up
  stalls     the longest stall of the event loop (the program's own
             watchdog, --stats) never over 100 ms
  leaks      descriptors at the end at most 5 above the figure after warm-up,
             threads at most 2 above
  mail       at least one alarm mail received

Usage: bench/soak.py [--build DIR] [--minutes 10] [--warmup 3] [--clock-start HH:MM:SS] [--keep]
"""

import argparse
import datetime as dt
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kelvora_harness as kh  # noqa: E402
from app_bench import FIELDS, counts, rss_mb  # noqa: E402

SAMPLERS = 70
KNOWN = 68  # the last two samplers are not in the device file
ALARMED = 10
MAIL_USER = "alarms@site.test"
MAIL_TO = "noise@site.test"
STALL_ALL = re.compile(r"Longest stall of the event loop since the start: (\d+) ms")
STALL_MINUTE = re.compile(r"Longest stall of the event loop in the last minute: (\d+) ms")


def device_file(known):
    """The known samplers; the first ALARMED of them alarm near their night level."""
    fields = "".join('<FIELD attrname="%s" fieldtype="%s"%s/>' % (n, t, ' WIDTH="%d"' % w if w else "")
                     for n, t, w in FIELDS)
    rows = []
    for i in range(known):
        alarm = i < ALARMED
        rows.append(
            '<ROW Name="Sampler %02d" Location="Hall %d" ShortAddress="%d" Type="1" DeviceIsBinded="FALSE" '
            'LongAddress="%d" AlarmLevelLow="%d" AlarmLevelHigh="%d" DeviceIsBindedToLongAddress="0" '
            'AlarmLevelHighCount="3"%s/>'
            % (i + 1, i % 7 + 1, 0x1001 + i, kh.long_address(i), 40 if alarm else 70, 47 if alarm else 95,
               ' AlarmEmail="%s"' % MAIL_TO if alarm else ""))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0"><METADATA>'
            '<FIELDS>%s</FIELDS><PARAMS/></METADATA><ROWDATA>%s</ROWDATA></DATAPACKET>'
            % (fields, "".join(rows))).encode()


def make_cert(folder):
    cert, key = os.path.join(folder, "smtp.pem"), os.path.join(folder, "smtp.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def start_smtp(cert, key, outdir, password):
    script = os.path.join(HERE, "..", "tests", "outputs", "smtp_server.py")
    p = subprocess.Popen(["/usr/bin/python3", script, "serve", cert, key, outdir, MAIL_USER, password],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = p.stdout.readline().decode().split()
    if len(line) != 2 or line[0] != "READY":
        p.kill()
        raise RuntimeError("the SMTP server did not start")
    return p, int(line[1])


def start_xvfb():
    display = next(str(n) for n in range(90, 200) if not os.path.exists("/tmp/.X%d-lock" % n))
    p = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists("/tmp/.X11-unix/X" + display):
            break
        time.sleep(0.05)
    return p, ":" + display


def count_sent(path, known_addresses):
    """(address, second) pairs the simulator put on the line, known samplers
    only, and the number of records of the others."""
    sent = set()
    others = 0
    with open(path) as f:
        for line in f:
            a, t = line.split()
            a = int(a, 16)
            if a in known_addresses:
                sent.add((a, int(t)))
            else:
                others += 1
    return sent, others


def stored_seconds(folder, known_addresses):
    """(address, second since 1970) of every second the day files hold."""
    import struct
    stored = set()
    for path in folder.day_files():
        m = re.match(r"KVR(-?\d+)-(\d\d)-(\d\d)-(\d{4})\.dat$", os.path.basename(path))
        if not m:
            continue
        a = int(m.group(1)) % (1 << 64)
        if a not in known_addresses:
            continue
        start = int(dt.datetime(int(m.group(4)), int(m.group(3)), int(m.group(2)),
                                tzinfo=dt.timezone.utc).timestamp())
        with open(path, "rb") as f:
            data = f.read()
        for s, (laeq,) in enumerate(struct.iter_unpack("<f12x", data)):
            if 0.0 < laeq < 150.0:
                stored.add((a, start + s))
    return stored


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=4.0, help="minutes before the first figures")
    ap.add_argument("--clock-start", default="23:58:30", help="the program's time of day at the start")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--history-seconds", type=int, default=1800,
                    help="seconds before the start every sampler hands over at the first contact")
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    for tool in ("Xvfb", "openssl"):
        if not shutil.which(tool):
            sys.exit("soak: %s is needed (scripts/install-deps.sh installs it)" % tool)
    build = os.path.abspath(args.build)
    clock_start = dt.datetime.combine(dt.date.today(), dt.time.fromisoformat(args.clock_start))

    work = tempfile.mkdtemp(prefix="kelvora-soak-")
    procs = []
    ok = True
    try:
        mails = os.path.join(work, "mails")
        os.makedirs(mails)
        cert, key = make_cert(work)
        password = os.urandom(12).hex()  # this run's own login to its own SMTP server
        smtp, smtp_port = start_smtp(cert, key, mails, password)
        procs.append(smtp)
        folder = kh.Folder(work, SAMPLERS, kh.free_port(), max_clients=110,
                           extra_ini="\r\n[Mail]\r\nServer=127.0.0.1\r\nPort=%d\r\nSecurity=starttls\r\n"
                                     "User=%s\r\nSender=%s\r\nCaFile=%s\r\n" % (smtp_port, MAIL_USER, MAIL_USER, cert))
        with open(folder.device_path(), "wb") as f:
            f.write(device_file(KNOWN))
        known = {kh.long_address(i) for i in range(KNOWN)}

        xvfb, display = start_xvfb()
        procs.append(xvfb)
        env = kh.env_for(folder, clock_start=clock_start.isoformat(timespec="seconds"), display=display)
        env["KELVORA_SMTP_PASSWORD"] = password
        sent_log = os.path.join(work, "sent.txt")
        sim_log = os.path.join(work, "sim.txt")
        sim = kh.start_sim(build, folder, [
            "--samplers", str(SAMPLERS), "--indicators", "2", "--seed", str(args.seed), "--wait-for-pc",
            "--history-seconds", str(args.history_seconds), "--burst-every", "20", "--burst-length", "30", "--burst-samplers", "10",
            "--join-every", "90", "--join-max", "8", "--outage-every", "150", "--outage-length", "40",
            "--sent-log", sent_log], env, sim_log)
        procs.append(sim)
        began = time.time()
        # KELVORA_BENCH_WRAPPER runs the program under a tool (a profiler).
        app = kh.start_kelvora(build, env, ["--stats"], os.path.join(work, "kelvora-stderr.txt"),
                               wrapper=os.environ.get("KELVORA_BENCH_WRAPPER", "").split())
        procs.append(app)
        time.sleep(5)
        clients = kh.Clients(folder.tcp_port, args.clients, stalled=args.clients // 10, reconnecting=args.clients // 10, reconnect_every=30.0)
        clients.start()
        print("soak: %s, clock from %s, %.0f minutes (%.0f warm-up), work folder %s"
              % (display, clock_start, args.minutes, args.warmup, work), flush=True)

        def alive():
            if app.poll() is not None:
                raise RuntimeError("kelvora ended early (exit %s)" % app.returncode)

        while time.time() - began < args.warmup * 60:
            alive()
            time.sleep(1)
        rss0 = rss_mb(app.pid)
        fds0, threads0 = counts(app.pid)
        print("soak: after warm-up: RSS %.1f MB, %d descriptors, %d threads, %d clients connected"
              % (rss0, fds0, threads0, clients.connected), flush=True)
        rss_trace = []
        while time.time() - began < args.minutes * 60:
            alive()
            time.sleep(10)
            rss_trace.append(round(rss_mb(app.pid), 1))
        rss1 = rss_mb(app.pid)
        fds1, threads1 = counts(app.pid)
        clients.stop = True
        # The controller stops sending and the program takes what is still
        # on the line before it quits: a record that never left the line
        # was not lost by the program.
        kh.hush_sim(sim)
        time.sleep(5)
        app.send_signal(signal.SIGTERM)
        try:
            rc = app.wait(timeout=120)
        except subprocess.TimeoutExpired:
            app.kill()
            rc = "hung"
        figures = kh.stop_sim(sim, sim_log)
        log = folder.log_since(0)

        sent, unknown_records = count_sent(sent_log, known)
        stored = stored_seconds(folder, known)
        missing = sent - stored
        extra = stored - sent
        # A second the program filled with the mean of its neighbours: both
        # neighbours were sent, the second itself was not.
        filled = {(a, t) for a, t in extra if (a, t - 1) in sent and (a, t + 1) in sent}
        unexplained = extra - filled
        stalls = [int(v) for v in STALL_ALL.findall(log)]
        minutes = [int(v) for v in STALL_MINUTE.findall(log)]
        longest = max(stalls + minutes) if stalls or minutes else None
        received = len(glob.glob(os.path.join(mails, "*.json")))
        mail_lines = [line for line in log.splitlines() if "mail" in line.lower()]

        checks = [
            ("clean quit", rc == 0, "exit %s" % rc),
            ("samples sent = stored", not missing and not unexplained,
             "sent %d, stored %d (%d of them the mean of a single missing second), missing %d, "
             "stored but never sent %d; records of unknown samplers %d"
             % (len(sent), len(stored), len(filled), len(missing), len(unexplained), unknown_records)),
            ("memory flat", rss1 <= rss0 + max(8.0, 0.10 * rss0),
             "RSS %.1f MB after warm-up, %.1f MB at the end; every 10 s: %s" % (rss0, rss1, rss_trace)),
            ("GUI stall <= 100 ms", longest is not None and longest <= 100,
             "longest %s ms; per minute %s" % (longest, minutes)),
            ("no descriptor leak", fds1 <= fds0 + 5, "descriptors %d -> %d" % (fds0, fds1)),
            ("no thread leak", threads1 <= threads0 + 2, "threads %d -> %d" % (threads0, threads1)),
            ("alarm mail", received > 0, "%d mails received" % received),
        ]
        print("soak: simulator %s; clients %d connected, %d reconnects, %d bytes read"
              % (figures, clients.connected, clients.reconnects, clients.bytes))
        for name, good, text in checks:
            print("soak: %-22s %s  %s" % (name, "ok  " if good else "FAIL", text))
            ok = ok and good
        for a, t in sorted(missing)[:10]:
            print("soak: missing %016x %s" % (a, dt.datetime.fromtimestamp(t, dt.timezone.utc)))
        for a, t in sorted(unexplained)[:10]:
            print("soak: never sent %016x %s" % (a, dt.datetime.fromtimestamp(t, dt.timezone.utc)))
        if received == 0:
            for line in mail_lines[-5:]:
                print("soak: log: " + line[:200])
        bad = kh.bad_log_lines(log)
        for line in bad[:10]:
            print("soak: log: " + line[:200])
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        if args.keep or not ok:
            print("soak: work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
