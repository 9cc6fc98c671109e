"""Pieces shared by the scripts that run the real program from outside
(scripts/killtest.py, bench/soak.py): the data folder of a run, the simulated
network on a pseudo-terminal of its own, the program itself, TCP clients of
its data server, and strict readers of the files it leaves behind.

Every process runs with TZ=UTC and LC_ALL=C, so the day files and the time
texts of the data lines are the same whatever the machine's zone and locale.
"""

import datetime as dt
import os
import re
import selectors
import signal
import socket
import struct
import subprocess
import threading
import time
import xml.etree.ElementTree as ET

from app_bench import FIELDS, day_key, device_file, long_address  # noqa: F401 (re-exported)

DAY_FILE_SIZE = 86400 * 16
COM_PORT = 7
ENV_FIXED = {"TZ": "UTC", "LC_ALL": "C", "LANG": "C"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Folder:
    """The APPDATA folder of a run: <work>/kelvora holds the program's data."""

    def __init__(self, work, samplers, tcp_port, max_clients=20, extra_ini=""):
        self.work = work
        self.data = os.path.join(work, "kelvora")
        self.days = os.path.join(self.data, "AudioSamplerData")
        self.tty_prefix = os.path.join(work, "tty")
        self.samplers = samplers
        self.tcp_port = tcp_port
        os.makedirs(self.data, exist_ok=True)
        with open(self.device_path(), "wb") as f:
            f.write(device_file(samplers))
        with open(self.ini_path(), "w") as f:
            f.write("[Communication]\r\nComPort=%d\r\nServerPort=%d\r\nMaxTcpClients=%d\r\nTransmitHistoryData=1\r\n%s"
                    % (COM_PORT, tcp_port, max_clients, extra_ini))

    def device_path(self):
        return os.path.join(self.data, "KVRDeviceData.xml")

    def ini_path(self):
        return os.path.join(self.data, "kelvora.ini")

    def log_path(self):
        return os.path.join(self.data, "KVRLog.txt")

    def log_size(self):
        try:
            return os.path.getsize(self.log_path())
        except OSError:
            return 0

    def log_since(self, offset):
        try:
            with open(self.log_path(), "rb") as f:
                f.seek(offset)
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def day_files(self):
        try:
            return sorted(os.path.join(self.days, n) for n in os.listdir(self.days) if n.endswith(".dat"))
        except FileNotFoundError:
            return []

    def aside_files(self):
        """Files the program renamed aside (name.bad-<time>) anywhere in the data folder."""
        found = []
        for root, _, names in os.walk(self.data):
            found += [os.path.join(root, n) for n in names if ".bad-" in n]
        return sorted(found)


def env_for(folder, clock_start=None, display=None):
    env = dict(os.environ)
    env.update(ENV_FIXED)
    env.update({"APPDATA": folder.work, "KELVORA_PORT_PREFIX": folder.tty_prefix})
    if clock_start:
        env["KELVORA_BENCH_CLOCK_START"] = clock_start
    if display:
        env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_sim(build, folder, args, env, log_path):
    """kelvora-sim on a pseudo-terminal of its own, linked as COM port 7."""
    out = open(log_path, "wb")
    p = subprocess.Popen(
        ["nice", "-n", "10", os.path.join(build, "kelvora-sim"), "--pty", folder.tty_prefix, "--com",
         str(COM_PORT), "--summary"] + args,
        env=env, stdout=out, stderr=subprocess.STDOUT)
    link = folder.tty_prefix + str(COM_PORT)
    for _ in range(200):
        if os.path.islink(link):
            return p
        if p.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("kelvora-sim did not make its line (see %s)" % log_path)


def hush_sim(p):
    """The simulated controller sends nothing more (what it queued still goes)."""
    if p.poll() is None:
        p.send_signal(signal.SIGUSR1)


def stop_sim(p, log_path, timeout=20):
    """Ends the simulator and returns its summary line's figures."""
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    with open(log_path, errors="replace") as f:
        text = f.read()
    m = re.search(r"kelvora-sim: sent (\d+) records \(history (\d+), kept back and sent later (\d+)\), "
                  r"(\d+) kept still waiting, (\d+) frames dropped", text)
    if not m:
        return None
    return {"sent": int(m.group(1)), "history": int(m.group(2)), "kept": int(m.group(3)),
            "waiting": int(m.group(4)), "dropped": int(m.group(5))}


def start_kelvora(build, env, args, stderr_path, wrapper=()):
    err = open(stderr_path, "ab")
    return subprocess.Popen(list(wrapper) + ["nice", "-n", "10", os.path.join(build, "kelvora")] + list(args),
                            env=env, stdout=subprocess.DEVNULL, stderr=err)


# --- Data lines -----------------------------------------------------------------

LINE = re.compile(rb"^(H?DATA);([^;]+);([0-9a-f:]{23});(-?\d+\.\d);(-?\d+\.\d)$")


def parse_time_text(text):
    """The time text of a data line under LC_ALL=C: '16 Dec 2026 00:47:37',
    or the date alone at midnight."""
    for fmt in ("%d %b %Y %H:%M:%S", "%d %b %Y"):
        try:
            return dt.datetime.strptime(text, fmt)
        except ValueError:
            pass
    return None


def parse_data_line(raw):
    """(history, datetime, long address, level) of a data line, or None."""
    m = LINE.match(raw)
    if not m:
        return None
    t = parse_time_text(m.group(2).decode())
    if t is None:
        return None
    address = int(m.group(3).replace(b":", b""), 16)
    return m.group(1) == b"HDATA", t, address, float(m.group(4))


class Recorder(threading.Thread):
    """One TCP client that keeps (re)connecting to the data server and
    records every data line with the moment it arrived (time.monotonic())."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.lines = []  # (arrival, raw line)
        self.lock = threading.Lock()
        self.stop = False
        self.connections = 0

    def run(self):
        while not self.stop:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=0.5)
            except OSError:
                time.sleep(0.1)
                continue
            self.connections += 1
            s.settimeout(0.2)
            buf = b""
            while not self.stop:
                try:
                    data = s.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    break
                now = time.monotonic()
                buf += data
                *whole, buf = buf.split(b"\r\n")
                with self.lock:
                    self.lines += [(now, w) for w in whole if w.startswith((b"DATA;", b"HDATA;"))]
            s.close()

    def take(self):
        with self.lock:
            lines, self.lines = self.lines, []
        return lines


class Clients(threading.Thread):
    """Many TCP clients of the data server: `stalled` of them never read, a
    few reconnect every `reconnect_every` seconds, the rest read everything."""

    def __init__(self, port, n, stalled=0, reconnecting=0, reconnect_every=20.0):
        super().__init__(daemon=True)
        self.port, self.n, self.stalled, self.reconnecting = port, n, stalled, reconnecting
        self.reconnect_every = reconnect_every
        self.bytes = 0
        self.reconnects = 0
        self.connected = 0
        self.stop = False

    def connect(self):
        for _ in range(50):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                s.setblocking(False)
                return s
            except OSError:
                time.sleep(0.2)
        return None

    def run(self):
        sel = selectors.DefaultSelector()
        stalled = []
        readers = {}  # socket -> index
        for i in range(self.n):
            s = self.connect()
            if s is None:
                continue
            if i < self.stalled:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                stalled.append(s)
            else:
                sel.register(s, selectors.EVENT_READ, i)
        self.connected = len(stalled) + len(sel.get_map())
        next_reconnect = time.time() + self.reconnect_every
        while not self.stop:
            for key, _ in sel.select(timeout=0.5):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if data:
                    self.bytes += len(data)
                else:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
            if self.reconnecting and time.time() >= next_reconnect:
                next_reconnect = time.time() + self.reconnect_every
                mine = [k.fileobj for k in list(sel.get_map().values())
                        if k.data >= self.n - self.reconnecting]
                for s in mine:
                    sel.unregister(s)
                    s.close()
                    t = self.connect()
                    if t is not None:
                        sel.register(t, selectors.EVENT_READ, self.n - 1)
                        self.reconnects += 1
        for s in stalled + [k.fileobj for k in list(sel.get_map().values())]:
            try:
                s.close()
            except OSError:
                pass


# --- Strict readers of what the program leaves on disk ------------------------

def read_level(path, second):
    """LAeq of a second of a day file, or None when the file is missing."""
    try:
        with open(path, "rb") as f:
            f.seek(second * 16)
            rec = f.read(16)
    except OSError:
        return None
    if len(rec) != 16:
        return None
    return struct.unpack("<f", rec[:4])[0]


def stored_seconds(path):
    """Seconds of a day file that hold a sample (a level above 0 and below 150)."""
    with open(path, "rb") as f:
        data = f.read()
    n = 0
    for (laeq,) in struct.iter_unpack("<f12x", data):
        if 0.0 < laeq < 150.0:
            n += 1
    return n


def check_device_file(path, sampler_addresses):
    """Problems of the device file: must be well-formed XML in the data packet
    layout, each row with an integer Type and LongAddress, every sampler of the
    set-up still there."""
    try:
        with open(path, "rb") as f:
            root = ET.fromstring(f.read())
    except (OSError, ET.ParseError) as e:
        return ["device file does not parse: %s" % e]
    problems = []
    if root.tag != "DATAPACKET" or root.find("METADATA/FIELDS") is None or root.find("ROWDATA") is None:
        return ["device file is not a data packet"]
    names = [f.get("attrname") for f in root.find("METADATA/FIELDS")]
    if names != [n for n, _, _ in FIELDS]:
        problems.append("device file fields differ: %s" % names)
    found = set()
    for row in root.find("ROWDATA"):
        try:
            int(row.get("Type", "x"))
            found.add(int(row.get("LongAddress", "x")))
        except ValueError:
            problems.append("device file row without integer Type/LongAddress: %s" % row.attrib)
    missing = [a for a in sampler_addresses if a not in found]
    if missing:
        problems.append("device file lost %d samplers" % len(missing))
    return problems


INI_LINE = re.compile(r"^(\[[^\]\r\n]+\]|[^=\[\r\n][^=\r\n]*=[^\r\n]*|\s*)$")


def check_ini(path, required):
    """Problems of the configuration: UTF-8, every line a section, a key=value
    or empty, and each (section, key) of `required` present."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        return ["configuration does not read: %s" % e]
    problems = []
    section = None
    keys = set()
    for n, line in enumerate(text.lstrip("\ufeff").splitlines(), 1):
        if not INI_LINE.match(line):
            problems.append("configuration line %d malformed: %r" % (n, line[:60]))
            continue
        if line.startswith("["):
            section = line[1:-1].lower()
        elif "=" in line:
            keys.add((section, line.split("=", 1)[0].strip().lower()))
    for s, k in required:
        if (s.lower(), k.lower()) not in keys:
            problems.append("configuration lost [%s] %s" % (s, k))
    return problems


BAD_LOG = re.compile(r"aside|unreadable|cannot be read|could not be read|not replayed|damaged|not written|"
                     r"does not parse|not a journal|Journal kept", re.IGNORECASE)


def bad_log_lines(text):
    return [line for line in text.splitlines() if BAD_LOG.search(line)]
