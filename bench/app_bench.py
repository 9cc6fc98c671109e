#!/usr/bin/env python3
"""The whole program, measured from outside.

Starts the real `kelvora` (with a window, on a virtual X display) against the
simulated network (`kelvora-sim` with 70 Audio Samplers on a pseudo-terminal),
connects 100 TCP clients to its data server, and runs two scenes:

  midday    the clock at 12:00 with the morning of every sampler on disk;
            steady state: % of one core, resident memory, longest stall
  midnight  the clock at 23:58:20 with the whole day on disk; passes the
            staggered write-backs, the last 19 seconds of the day (every
            store writes its day file) and midnight (a new day set per
            sampler, the day-set cache overflowing)

The longest stall of the GUI thread comes from the program's own loop-latency
watchdog (--stats writes its per-minute figure to the event log). Targets:
under 5 % of a core and under 250 MB at midday; stalls under 16 ms in steady
state and never over 100 ms.

Usage: bench/app_bench.py [--build DIR] [--scene midday|midnight|both]
                          [--samplers 70] [--clients 100] [--seconds N]
"""

import argparse
import datetime as dt
import os
import re
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SAMPLER_BASE = 0x0013A20040B00000
CONTROLLER_ADDRESS = 0x0013A20040A1B2C3  # the simulator's own
FIRST_SHORT = 0x1001
COM_PORT = 7
TCP_PORT = 46001
TICK = os.sysconf("SC_CLK_TCK")

FIELDS = [
    ("Name", "string", 30), ("PublicName", "string", 20), ("Location", "string", 30),
    ("ShortAddress", "i4", 0), ("Type", "i4", 0), ("DeviceIsBinded", "boolean", 0),
    ("LongAddress", "i8", 0), ("AlarmLevelLow", "i4", 0), ("AlarmLevelHigh", "i4", 0),
    ("DeviceIsBindedToLongAddress", "i8", 0), ("AlarmLevelHighCount", "i4", 0),
    ("AlarmEmail", "string", 50),
]


def long_address(i):
    return SAMPLER_BASE + 0x11 * (i + 1)


def device_file(samplers):
    fields = "".join(
        '<FIELD attrname="%s" fieldtype="%s"%s/>' % (n, t, ' WIDTH="%d"' % w if w else "")
        for n, t, w in FIELDS)
    rows = "".join(
        '<ROW Name="Sampler %02d" Location="Hall %d" ShortAddress="%d" Type="1" DeviceIsBinded="FALSE" '
        'LongAddress="%d" AlarmLevelLow="70" AlarmLevelHigh="95" DeviceIsBindedToLongAddress="0" '
        'AlarmLevelHighCount="3"/>' % (i + 1, i % 7 + 1, FIRST_SHORT + i, long_address(i))
        for i in range(samplers))
    # The Com Controller is registered too, as after the first discovery of
    # an installation; otherwise its discovery answer asks for a new device.
    rows += ('<ROW Name="Com Controller" ShortAddress="0" Type="3" DeviceIsBinded="FALSE" LongAddress="%d" '
             'AlarmLevelLow="0" AlarmLevelHigh="0" DeviceIsBindedToLongAddress="0" AlarmLevelHighCount="1"/>'
             % CONTROLLER_ADDRESS)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0"><METADATA>'
            '<FIELDS>%s</FIELDS><PARAMS/></METADATA><ROWDATA>%s</ROWDATA></DATAPACKET>' % (fields, rows)).encode()


def day_key(address, day):
    # The long address as a signed 64-bit number, then dd-mm-yyyy.
    signed = address - (1 << 64) if address >= (1 << 63) else address
    return "%d-%02d-%02d-%04d" % (signed, day.day, day.month, day.year)


def write_day_files(folder, samplers, day, until_second):
    """Every sampler's day file with levels up to `until_second`."""
    os.makedirs(folder, exist_ok=True)
    pattern = b"".join(struct.pack("<fffBBBB", 48.0 + (s % 300) * 0.1, 0.0, 70.0, 0, 0, 0, 0)
                       for s in range(300))
    body = (pattern * (86400 // 300 + 1))[:until_second * 16]
    data = body + bytes(86400 * 16 - len(body))
    for i in range(samplers):
        with open(os.path.join(folder, "KVR%s.dat" % day_key(long_address(i), day)), "wb") as f:
            f.write(data)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def counts(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    return fds, threads


class Clients(threading.Thread):
    """TCP clients that connect and read whatever the server sends."""

    def __init__(self, n):
        super().__init__(daemon=True)
        self.n = n
        self.bytes = 0
        self.connected = 0
        self.stop = False

    def run(self):
        sel = selectors.DefaultSelector()
        socks = []
        deadline = time.time() + 60
        while len(socks) < self.n and time.time() < deadline and not self.stop:
            try:
                s = socket.create_connection(("127.0.0.1", TCP_PORT), timeout=2)
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ)
                socks.append(s)
            except OSError:
                time.sleep(0.5)
        self.connected = len(socks)
        while not self.stop:
            for key, _ in sel.select(timeout=0.5):
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if data:
                    self.bytes += len(data)
                else:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
        for s in socks:
            try:
                s.close()
            except OSError:
                pass


STALL_MINUTE = re.compile(r"^(.*?): Longest stall of the event loop in the last minute: (\d+) ms")
STALL_ALL = re.compile(r"Longest stall of the event loop since the start: (\d+) ms")


def scene(build, name, start, until_second, samplers, clients, seconds, warmup):
    work = tempfile.mkdtemp(prefix="kelvora-appbench-")
    procs = []
    try:
        data = os.path.join(work, "kelvora")
        os.makedirs(data)
        with open(os.path.join(data, "KVRDeviceData.xml"), "wb") as f:
            f.write(device_file(samplers))
        with open(os.path.join(data, "kelvora.ini"), "w") as f:
            f.write("[Communication]\r\nComPort=%d\r\nServerPort=%d\r\nMaxTcpClients=%d\r\n"
                    % (COM_PORT, TCP_PORT, clients + 10))
        write_day_files(os.path.join(data, "AudioSamplerData"), samplers, start.date(), until_second)
        tty = os.path.join(work, "tty")
        procs.append(subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=%s" % (tty + "Sim"), "pty,raw,echo=0,link=%s%d" % (tty, COM_PORT)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if os.path.exists(tty + "Sim") and os.path.exists("%s%d" % (tty, COM_PORT)):
                break
            time.sleep(0.05)
        procs.append(subprocess.Popen(
            [os.path.join(build, "kelvora-sim"), "--port", tty + "Sim", "--samplers", str(samplers),
             "--indicators", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        display = next(str(n) for n in range(90, 200) if not os.path.exists("/tmp/.X%d-lock" % n))
        xvfb = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        for _ in range(200):
            if os.path.exists("/tmp/.X11-unix/X" + display):
                break
            time.sleep(0.05)
        env = dict(os.environ)
        env.update({"APPDATA": work, "DISPLAY": ":" + display, "QT_QPA_PLATFORM": "xcb",
                    "KELVORA_PORT_PREFIX": tty, "KELVORA_BENCH_CLOCK_START": start.isoformat(timespec="seconds")})
        env.pop("WAYLAND_DISPLAY", None)
        began = time.time()
        errors = open(os.path.join(work, "stderr.txt"), "wb")
        # KELVORA_BENCH_WRAPPER runs the program under a tool (a profiler).
        wrapper = os.environ.get("KELVORA_BENCH_WRAPPER", "").split()
        app = subprocess.Popen(wrapper + [os.path.join(build, "kelvora"), "--stats"], env=env,
                               stdout=subprocess.DEVNULL, stderr=errors)
        procs.append(app)
        time.sleep(5)
        cl = Clients(clients)
        cl.start()
        time.sleep(max(0, warmup - 5))
        if app.poll() is not None:
            with open(os.path.join(work, "stderr.txt"), errors="replace") as f:
                tail = f.read()[-2000:]
            raise RuntimeError("kelvora ended early (exit %s): %s" % (app.returncode, tail))
        t0, c0 = time.time(), cpu_ticks(app.pid)
        fds0, threads0 = counts(app.pid)
        rss_peak = 0.0
        while time.time() - t0 < seconds - warmup:
            time.sleep(1)
            rss_peak = max(rss_peak, rss_mb(app.pid))
        t1, c1 = time.time(), cpu_ticks(app.pid)
        rss_end = rss_mb(app.pid)
        if os.environ.get("KELVORA_BENCH_SMAPS"):
            shutil.copy("/proc/%d/smaps" % app.pid, os.environ["KELVORA_BENCH_SMAPS"])
        fds1, threads1 = counts(app.pid)
        cl.stop = True
        stop_at = time.time()
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=120)
        shutdown = time.time() - stop_at
        log = ""
        try:
            with open(os.path.join(data, "KVRLog.txt"), encoding="utf-8", errors="replace") as f:
                log = f.read()
        except OSError:
            pass
        if os.environ.get("KELVORA_BENCH_LOG"):
            with open(os.environ["KELVORA_BENCH_LOG"], "w") as f:
                f.write(log)
        minutes = [(m.group(1), int(m.group(2))) for m in map(STALL_MINUTE.match, log.splitlines()) if m]
        total = [int(m) for m in STALL_ALL.findall(log)]
        steady = minutes[1:] if len(minutes) > 1 else minutes
        return {
            "scene": name,
            "samplers": samplers,
            "clients": cl.connected,
            "client_bytes": cl.bytes,
            "seconds_measured": round(t1 - t0, 1),
            "cpu_percent_of_core": round(100.0 * (c1 - c0) / TICK / (t1 - t0), 2),
            "rss_mb_end": round(rss_end, 1),
            "rss_mb_peak": round(rss_peak, 1),
            "fds": (fds0, fds1),
            "threads": (threads0, threads1),
            "stall_ms_per_minute": minutes,
            "stall_ms_after_first_minute": max((v for _, v in steady), default=None),
            "stall_ms_since_start": total[-1] if total else None,
            "shutdown_s": round(shutdown, 2),
            "run_s": round(time.time() - began, 1),
        }
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--scene", default="both", choices=["midday", "midnight", "both"])
    ap.add_argument("--samplers", type=int, default=70)
    ap.add_argument("--clients", type=int, default=100)
    ap.add_argument("--seconds", type=int, default=150)
    args = ap.parse_args()
    for tool in ("socat", "Xvfb"):
        if not shutil.which(tool):
            sys.exit("app_bench: %s is needed (scripts/install-deps.sh installs it)" % tool)
    today = dt.date.today()
    results = []
    if args.scene in ("midday", "both"):
        start = dt.datetime.combine(today, dt.time(12, 0, 0))
        results.append(scene(args.build, "midday", start, 12 * 3600, args.samplers, args.clients,
                             args.seconds, warmup=40))
    if args.scene in ("midnight", "both"):
        start = dt.datetime.combine(today, dt.time(23, 58, 20))
        results.append(scene(args.build, "midnight", start, 23 * 3600 + 58 * 60 + 20, args.samplers,
                             args.clients, max(args.seconds, 150), warmup=30))
    for r in results:
        print("%-9s %3d samplers %3d clients: %5.2f %% of a core, RSS %6.1f MB (peak %6.1f), "
              "longest stall %s ms after the first minute, %s ms since the start; per minute %s; "
              "fds %s, threads %s; shutdown %.2f s"
              % (r["scene"], r["samplers"], r["clients"], r["cpu_percent_of_core"], r["rss_mb_end"],
                 r["rss_mb_peak"], r["stall_ms_after_first_minute"], r["stall_ms_since_start"],
                 [v for _, v in r["stall_ms_per_minute"]], r["fds"], r["threads"], r["shutdown_s"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
