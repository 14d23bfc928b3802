#!/usr/bin/env python3
"""Protocol tests of rbf-seedlink over TCP: every handshake command, INFO
answers as XML, data equal to what was written, resume across a restart, TIME
windows, FETCH, live following, the slow-client rule and hostile input.

  protocol_test.py --server EXE --writer EXE --workdir DIR [--emulator wine]
"""
import argparse
import os
import re
import socket
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ARGS = None
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return cond


def tool_path(path):
    """A file name as the tools see it (under Wine: on drive Z:)."""
    return "Z:" + path if ARGS.emulator else path


def run_tool(exe, *args):
    cmd = ([ARGS.emulator] if ARGS.emulator else []) + [exe] + [str(a) for a in args]
    return cmd


def write_ring(name, *args):
    path = os.path.join(ARGS.workdir, name)
    subprocess.run(run_tool(ARGS.writer, tool_path(path), *args), check=True, timeout=600)
    return path


def read_samples(path):
    packets = []
    with open(path) as f:
        for line in f:
            v = line.split()
            packets.append((int(v[0]), int(v[1]), [int(x) for x in v[3:]]))
    return packets


class Server:
    """rbf-seedlink started for one group of tests and stopped by its PID."""

    def __init__(self, rings, *options):
        self.log = os.path.join(ARGS.workdir, "server-%d.log" % time.monotonic_ns())
        self.logf = open(self.log, "w")
        self.proc = subprocess.Popen(run_tool(ARGS.server, "--port", 0, *options, *map(tool_path, rings)),
                                     stdout=subprocess.DEVNULL, stderr=self.logf)
        self.port = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.port is None:
            m = re.search(r"listening on [0-9.]+:(\d+)", self.text())
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            self.stop()
            raise RuntimeError("server did not start: " + self.text())

    def text(self):
        with open(self.log) as f:
            return f.read()

    def wait_for(self, text, timeout=10):
        """The log, once it holds `text` (or the timeout passed)."""
        deadline = time.monotonic() + timeout
        while text not in self.text() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.text()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logf.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client:
    def __init__(self, port, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(20)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def fill(self, n, timeout=20):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return False
            if not chunk:
                return False
            self.buf += chunk
        return True

    def take(self, n):
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def line(self, timeout=20):
        deadline = time.monotonic() + timeout
        while b"\r\n" not in self.buf:
            if not self.fill(len(self.buf) + 1, max(0.01, deadline - time.monotonic())):
                return None
        i = self.buf.index(b"\r\n")
        return self.take(i + 2)[:-2].decode(errors="replace")

    def command(self, line):
        self.send(line)
        return self.line()

    def packet(self, timeout=20):
        """Next 520-byte packet, or b'END' / None."""
        if not self.fill(3, timeout):
            return None
        if self.buf.startswith(b"END"):
            self.take(3)
            return b"END"
        if not self.fill(520, timeout):
            return None
        return self.take(520)

    def closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return False
            except ConnectionError:
                return True
            if not chunk:
                return True
            self.buf += chunk
        return False

    def close(self):
        self.sock.close()


# ---- miniSEED (big-endian, Steim-1) ----------------------------------------

def btime_us(rec):
    year, doy, hour, minute, sec, _, frac = struct.unpack(">HHBBBBH", rec[20:30])
    days = (time.mktime((year, 1, 1, 0, 0, 0, 0, 0, 0)) - time.mktime((1970, 1, 1, 0, 0, 0, 0, 0, 0))) // 86400
    return int((((days + doy - 1) * 24 + hour) * 60 + minute) * 60 + sec) * 1000000 + frac * 100


def record_fields(rec):
    nsamp, = struct.unpack(">H", rec[30:32])
    factor, mult = struct.unpack(">hh", rec[32:36])
    data_off, = struct.unpack(">H", rec[44:46])
    b1000 = rec[48:56]
    check(struct.unpack(">H", b1000[0:2])[0] == 1000, "blockette 1000 at byte 48")
    return {
        "station": rec[8:13].decode().strip(), "location": rec[13:15].decode().strip(),
        "channel": rec[15:18].decode().strip(), "network": rec[18:20].decode().strip(),
        "nsamp": nsamp, "rate": factor if factor >= 0 else -1.0 / factor, "start": btime_us(rec),
        "data_off": data_off, "encoding": b1000[4], "bigendian": b1000[5] == 1, "reclen": 1 << b1000[6],
    }


def steim1(rec):
    f = record_fields(rec)
    check(f["encoding"] == 10 and f["bigendian"] and f["reclen"] == 512, "Steim-1, big-endian, 512 bytes")
    diffs, x0 = [], None
    for fo in range(f["data_off"], 512, 64):
        words = struct.unpack(">16I", rec[fo:fo + 64])
        nib = words[0]
        for i in range(1, 16):
            code = (nib >> (30 - 2 * i)) & 3
            w = words[i]
            if fo == f["data_off"] and i in (1, 2):
                if i == 1:
                    x0 = struct.unpack(">i", struct.pack(">I", w))[0]
                continue
            if code == 1:
                diffs += [struct.unpack(">b", bytes([(w >> s) & 255]))[0] for s in (24, 16, 8, 0)]
            elif code == 2:
                diffs += [struct.unpack(">h", struct.pack(">H", (w >> s) & 0xFFFF))[0] for s in (16, 0)]
            elif code == 3:
                diffs.append(struct.unpack(">i", struct.pack(">I", w))[0])
    out = [x0]
    for d in diffs[1:f["nsamp"]]:
        out.append(out[-1] + d)
    return out[:f["nsamp"]]


def seq_of(p):
    check(p[:2] == b"SL", "packet starts with SL")
    return int(p[2:8], 16)


def collect(client, until_end=False, count=None, timeout=10):
    packets = []
    while count is None or len(packets) < count:
        p = client.packet(timeout)
        if p is None or p == b"END":
            check(not until_end or p == b"END", "stream ends with END")
            break
        packets.append(p)
    return packets


def samples_of(packets):
    out = []
    for p in packets:
        out += steim1(p[8:])
    return out


def info(client, level, raw=None):
    """INFO `level` as XML (sent as the bytes `raw` when given); the channel
    of its records goes to client.info_channel."""
    client.sock.sendall(raw) if raw else client.send("INFO " + level)
    text = b""
    while True:
        if not client.fill(8 + 512):
            check(False, "INFO %s answer complete" % level)
            return None
        p = client.take(520)
        check(p[:6] == b"SLINFO", "INFO packets start with SLINFO")
        f = record_fields(p[8:])
        client.info_channel = f["channel"]
        text += p[8 + f["data_off"]:8 + f["data_off"] + f["nsamp"]]
        if p[6:8] != b" *":
            break
    try:
        return ET.fromstring(text.decode())
    except ET.ParseError as e:
        check(False, "INFO %s parses as XML (%s)" % (level, e))
        return None


def handshake(port, *lines):
    c = Client(port)
    for line in lines:
        check(c.command(line) == "OK", line + " answers OK")
    return c


# ---- tests -----------------------------------------------------------------

def test_commands(srv, written):
    c = Client(srv.port)
    c.send("HELLO")
    first, second = c.line(), c.line()
    check(first == "SeedLink v3.1 (rbf-seedlink %s) :: SLPROTO:3.1 CAP NSWILDCARD BATCH WS:13" % ARGS.version,
          "HELLO names SeedLink 3.1, the project's version and only what the server has: %r" % first)
    check(second == "rbf-seedlink", "HELLO names the organization: %r" % second)
    c.send("CAT")
    check(c.line() == "CZ KRUC 00HHZ", "CAT lists the ring's stream")
    check(c.fill(3) and c.take(3) == b"END", "CAT ends with END")
    for bad in ["STATION NOPE CZ", "STATION KRUC XX", "SELECT 00HHZ.DD", "SELECT toolongpattern", "FOO", "DATA XYZ",
                "DATA 1234567", "DATA 1000001", "TIME 2023,13,01,00,00,00", "TIME 2023,11,14,00,00,00 2023,11,13,00,00,00",
                "TIME 2023,02,31,00,00,00", "TIME 2023,02,29,00,00,00", "TIME 2023,04,31,12,00,00",
                "DATA 000040 2023,02,30,00,00,00", "FETCH 000040 2023,06,31,00,00,00", "HELLO there", "BATCH now",
                "STATION *X CZ", "INFO STREAMS CZ_KRUC 00HHZ.DD"]:
        check(c.command(bad) == "ERROR", bad + " answers ERROR")
    check(c.command("END") == "ERROR", "END before STATION answers ERROR")
    for caps in ["CAPABILITIES", "CAPABILITIES EXTREPLY", "CAPABILITIES SLPROTO:3.1 CAP EXTREPLY NSWILDCARD BATCH"]:
        check(c.command(caps) == "OK", caps + " answers OK")
    root = info(c, "NOTHING")
    check(root is not None and c.info_channel == "ERR" and root.find("error") is not None,
          "an unsupported INFO level is answered with an ERR record")
    root = info(c, "ID")
    check(root is not None and root.tag == "seedlink" and root.get("organization") == "rbf-seedlink", "INFO ID")
    root = info(c, "STATIONS")
    st = root.find("station") if root is not None else None
    check(st is not None and st.get("name") == "KRUC" and st.get("network") == "CZ", "INFO STATIONS names KRUC")
    if st is not None:
        check(st.get("description") == "KRUC" and ARGS.workdir not in st.get("description"),
              "INFO STATIONS describes the station from the ring's header, not its path: %r" % st.get("description"))
    stations_range = (st.get("begin_seq"), st.get("end_seq")) if st is not None else None
    root = info(c, "STREAMS")
    s = root.find("station/stream") if root is not None else None
    check(s is not None and s.get("seedname") == "HHZ" and s.get("location") == "00" and s.get("type") == "D",
          "INFO STREAMS lists 00HHZ.D")
    if s is not None:
        check(s.get("begin_time").startswith("2023/11/14 22:13:20"), "stream begins with the first sample: " + s.get("begin_time"))
    test_info_levels(c)
    for line in ["STATION KRUC CZ", "STATION KR* CZ", "STATION K*C", "STATION *UC", "STATION K?UC CZ", "SELECT",
                 "SELECT 00HH?.D", "SELECT !00HHN", "TIME 2024,02,29,00,00,00", "DATA 1000000", "DATA"]:
        check(c.command(line) == "OK", line + " answers OK")
    c.send("BYE")
    check(c.closed(), "BYE closes the connection")
    return stations_range


def test_info_levels(c):
    """Every INFO level the server has answers XML of its own kind."""
    root = info(c, "CAPABILITIES")
    names = [e.get("name") for e in root.iter("capability")] if root is not None else []
    check({"info:gaps", "info:connections", "info:all", "multistation", "dialup"} <= set(names),
          "INFO CAPABILITIES lists what the server has: %s" % names)
    root = info(c, "CONNECTIONS")
    conns = list(root.iter("connection")) if root is not None else []
    check(any(e.get("host") == "127.0.0.1" and e.get("port") == str(c.sock.getsockname()[1]) for e in conns),
          "INFO CONNECTIONS lists this client (%d connections)" % len(conns))
    root = info(c, "GAPS")
    check(root is not None and root.find("station/stream") is not None and root.find("station/stream/gap") is None,
          "INFO GAPS lists the streams, with no gap in contiguous data")
    root = info(c, "ALL")
    check(root is not None and root.find("station/stream") is not None and root.find("capability") is not None
          and root.find("station/connection") is not None, "INFO ALL has stations, streams, capabilities and connections")


def full_stream(srv):
    c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "FETCH 000000")
    c.send("END")
    packets = collect(c, until_end=True)
    check(c.closed(), "FETCH closes the connection after END")
    return packets


def test_data(srv, written, stations_range):
    packets = full_stream(srv)
    if stations_range:
        check(stations_range == ("%06X" % seq_of(packets[0]), "%06X" % seq_of(packets[-1])),
              "INFO STATIONS gives the numbers of the first and the last record: %s-%s" % stations_range)
    expected = [x for _, _, s in written for x in s]
    check(samples_of(packets) == expected, "FETCH of the whole ring decodes to the samples written (%d records)" % len(packets))
    seqs = [seq_of(p) for p in packets]
    check(all(b > a for a, b in zip(seqs, seqs[1:])), "sequence numbers rise")
    f = record_fields(packets[0][8:])
    check((f["network"], f["station"], f["location"], f["channel"]) == ("CZ", "KRUC", "00", "HHZ"), "record codes")
    check(f["start"] == written[0][1] and abs(f["rate"] - 100) < 1e-9, "first record's time and rate")
    # Selection by pattern: a channel the ring does not have gives nothing.
    c = handshake(srv.port, "STATION KRUC CZ", "SELECT ??BHZ", "FETCH")
    c.send("END")
    check(collect(c, until_end=True) == [], "a selector that matches nothing gives no data")
    c.close()
    # One station without STATION: DATA starts at once.
    c = Client(srv.port)
    c.send("SELECT HHZ")
    check(c.line() == "OK", "uni-station SELECT")
    c.send("FETCH 000000")
    check(len(collect(c, until_end=True)) == len(packets), "uni-station FETCH sends the whole ring")
    c.close()
    return packets


def test_resume(srv, packets):
    """FETCH n starts at record n: clients send their last + 1."""
    for cut in [0, 1, len(packets) // 3, len(packets) - 1]:
        last = seq_of(packets[cut])
        c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "FETCH %06X" % (last + 1))
        c.send("END")
        got = collect(c, until_end=True)
        check(got == packets[cut + 1:], "resume after %06X gives exactly the rest (%d of %d)" % (last, len(got), len(packets) - cut - 1))
        c.close()
    # Behind what the ring holds: all it holds.
    c = handshake(srv.port, "STATION KRUC CZ", "FETCH %06X" % (seq_of(packets[0]) - 1))
    c.send("END")
    check(collect(c, until_end=True) == packets, "a resume behind the oldest record held gives all the ring holds")
    c.close()


# What libslink sends, byte for byte: 2.7 ends its commands with CR and
# offers its capabilities; 4.x ends them with CR LF, asks only for EXTREPLY
# and writes the sequence number without leading zeros. Both resume with
# their last number + 1, one per station; BATCH mode (slinktool -b) takes no
# acknowledgement after BATCH's own.
LIBSLINK = [
    ("libslink 2.7", b"\r", b"CAPABILITIES SLPROTO:3.1 CAP EXTREPLY NSWILDCARD BATCH", "%06X"),
    ("libslink 4", b"\r\n", b"CAPABILITIES EXTREPLY", "%X"),
]


def libslink_hello(port, end, caps):
    c = Client(port)
    c.sock.sendall(b"HELLO" + end)
    server, site = c.line(), c.line()
    check(server is not None and server.startswith("SeedLink v3.1") and " CAP" in server.split("::")[1],
          "HELLO offers CAPABILITIES to libslink: %r" % server)
    c.sock.sendall(caps + end)
    check(c.line() == "OK", "%s: CAPABILITIES answers OK" % caps.decode())
    return c


def test_libslink(srv, packets):
    for name, end, caps, fmt in LIBSLINK:
        for batch in (False, True):
            for cut in [0, 1, len(packets) // 2, len(packets) - 2]:
                c = libslink_hello(srv.port, end, caps)
                if batch:
                    c.sock.sendall(b"BATCH" + end)
                    check(c.line() == "OK", "%s: BATCH answers OK" % name)
                lines = [b"STATION KRUC CZ", b"SELECT 00HHZ.D", ("DATA " + fmt % (seq_of(packets[cut]) + 1)).encode()]
                for line in lines:
                    c.sock.sendall(line + end)
                    if not batch:
                        check(c.line() == "OK", "%s: %s answers OK" % (name, line.decode()))
                c.sock.sendall(b"END" + end)
                want = packets[cut + 1:]
                got = collect(c, count=len(want))
                check(got == want, "%s%s resumes after %06X with exactly the rest (%d of %d)"
                      % (name, " in batch mode" if batch else "", seq_of(packets[cut]), len(got), len(want)))
                check(c.packet(timeout=0.3) is None, "%s: nothing after the rest but new data" % name)
                c.close()
        # Uni-station mode (no STATION): SELECT and DATA n.
        c = libslink_hello(srv.port, end, caps)
        c.sock.sendall(b"SELECT 00HHZ.D" + end)
        check(c.line() == "OK", "%s: uni-station SELECT answers OK" % name)
        c.sock.sendall(("DATA " + fmt % (seq_of(packets[3]) + 1)).encode() + end)
        want = packets[4:]
        check(collect(c, count=len(want)) == want, "%s: uni-station resume gives exactly the rest" % name)
        c.close()
        # INFO as slinktool -i / -L asks for it, and as slinktool 5 with -S
        # (the station, then the selector after a space).
        c = libslink_hello(srv.port, end, caps)
        root = info(c, "STREAMS", raw=b"INFO STREAMS" + end)
        check(root is not None and root.find("station/stream") is not None, "%s: INFO STREAMS" % name)
        for line, listed in [(b"INFO STREAMS CZ_KRUC", True), (b"INFO STREAMS CZ_KR*", True),
                             (b"INFO STATIONS CZ_KRUC", True), (b"INFO STREAMS CZ_KRUC 00HH?", True),
                             (b"INFO STREAMS XX_KRUC", False), (b"INFO STREAMS CZ_KRUC BHZ", False)]:
            root = info(c, line.decode(), raw=line + end)
            check(root is not None and c.info_channel == "LOG" and (root.find("station") is not None) == listed,
                  "%s: %s lists %s" % (name, line.decode(), "KRUC" if listed else "no station"))
        c.close()


def test_time(srv, written, packets):
    t0 = written[3][1]
    t1 = written[6][1]

    def fmt(us):
        return time.strftime("%Y,%m,%d,%H,%M,%S", time.gmtime(us // 1000000))
    c = handshake(srv.port, "STATION KRUC CZ", "TIME %s %s" % (fmt(t0), fmt(t1)))
    c.send("END")
    got = collect(c, until_end=True)
    check(c.closed(), "TIME with an end closes after END")
    spans = []
    for p in packets:
        f = record_fields(p[8:])
        spans.append((f["start"], f["start"] + (f["nsamp"] - 1) * 10000))
    lo, hi = t0 // 1000000 * 1000000, t1 // 1000000 * 1000000
    want = [p for p, (s, e) in zip(packets, spans) if e >= lo and s <= hi]
    check(len(want) > 0 and got == want, "TIME window gives exactly the records overlapping it (%d, want %d)" % (len(got), len(want)))
    # A window in the future gives nothing until its data exist.
    c = handshake(srv.port, "STATION KRUC CZ", "TIME 2030,01,01,00,00,00")
    c.send("END")
    check(c.packet(timeout=1) is None, "TIME after the newest data waits")
    c.close()


def test_live(srv, ring, samples_file, total, written_before, ahead):
    c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "DATA")
    c.send("END")
    check(c.packet(timeout=0.5) is None, "DATA without a sequence sends only new data")
    # A client of a ring since made anew asks for a number ahead of the ring: new data.
    late = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "DATA %06X" % ahead)
    late.send("END")
    started = time.monotonic()
    w = subprocess.Popen(run_tool(ARGS.writer, tool_path(ring), "--capacity", 200, "--total", total,
                                  "--from", written_before + 1, "--interval-ms", 300, "--samples", tool_path(samples_file)))
    got = []
    first_at = None
    while True:
        p = c.packet(timeout=5)
        if p is None:
            break
        if first_at is None:
            first_at = time.monotonic() - started
        got.append(p)
    w.wait(timeout=60)
    new = read_samples(samples_file)[written_before:]
    check(first_at is not None and first_at < 1.0 + (5 if ARGS.emulator else 1), "the first new packet came within a second of its write (%s s)" % first_at)
    check(samples_of(got) == [x for _, _, s in new for x in s], "live data decode to the samples written (%d records)" % len(got))
    check(collect(late, count=len(got), timeout=2) == got, "a resume ahead of the ring gets the new data")
    c.close()
    late.close()
    return got


def test_station():
    """A station of three rings (one per component, as the demo writes them):
    one rising sequence space, the same after a restart, and a resume at
    every cut with the last number + 1 gives exactly the rest."""
    rings = [write_ring("kruc_%s.rbf" % ch.lower(), "--capacity", 50, "--total", 6, "--channel", ch)
             for ch in ("HHZ", "HHN", "HHE")]

    def station_fetch(port, request):
        c = handshake(port, "STATION KRUC CZ", request)
        c.send("END")
        got = collect(c, until_end=True)
        c.close()
        return got

    with Server(rings) as srv:
        whole = station_fetch(srv.port, "FETCH 000000")
        per_ring = []
        for ch in ("HHE", "HHN", "HHZ"):
            c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00%s.D" % ch, "FETCH 000000")
            c.send("END")
            per_ring.append(collect(c, until_end=True))
            c.close()
        # A client that took everything: INFO CONNECTIONS gives the number it had last.
        c = handshake(srv.port, "STATION KRUC CZ", "DATA 000000")
        c.send("END")
        taken = collect(c, count=len(whole))
        root = info(c, "CONNECTIONS")
        mine = [e for e in root.iter("connection") if e.get("port") == str(c.sock.getsockname()[1])] if root is not None else []
        check(taken == whole and len(mine) == 1 and mine[0].get("current_seq") == "%06X" % seq_of(whole[-1]),
              "INFO CONNECTIONS gives the station number sent last: %s, %06X"
              % ([e.get("current_seq") for e in mine], seq_of(whole[-1])))
        c.close()
    seqs = [seq_of(p) for p in whole]
    check(len(whole) > 100 and all(b > a for a, b in zip(seqs, seqs[1:])),
          "a three-ring station's numbers rise across its rings (%d records)" % len(whole))
    check(sorted(p[8:] for p in whole) == sorted(p[8:] for r in per_ring for p in r),
          "the station's stream holds every record of its three rings once")
    check(all(all(p in whole for p in r) for r in per_ring), "a one-channel selection carries the station's numbers")
    with Server(rings) as srv:
        check(station_fetch(srv.port, "FETCH 000000") == whole, "a restarted server numbers the station the same")
        bad = []
        for cut in range(1, len(whole)):
            got = station_fetch(srv.port, "FETCH %06X" % (seqs[cut - 1] + 1))
            if got != whole[cut:]:
                bad.append((cut, len(got), len(whole) - cut))
        check(not bad, "a station resumed at each of %d cuts after a restart gets exactly the rest: %s" % (len(whole) - 1, bad[:5]))
        # One channel of the station resumed by a station number.
        cut = len(whole) // 2
        c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHN.D", "FETCH %06X" % (seqs[cut - 1] + 1))
        c.send("END")
        got = collect(c, until_end=True)
        c.close()
        check(got == [p for p in whole[cut:] if record_fields(p[8:])["channel"] == "HHN"],
              "one channel resumed by a station number gets its records after it")
    test_station_live(rings)
    # Two rings of one stream are refused at start.
    twice = os.path.join(ARGS.workdir, "kruc_hhz_copy.rbf")
    with open(rings[0], "rb") as a, open(twice, "wb") as b:
        b.write(a.read())
    r = subprocess.run(run_tool(ARGS.server, "--port", 0, tool_path(rings[0]), tool_path(twice)),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 2 and "CZ.KRUC.00.HHZ" in r.stderr and "two rings" in r.stderr,
          "two rings of one stream are refused at start: %r" % r.stderr.strip())


def test_station_short_ring():
    """A ring of a station that stops less than 120 s of data short of the
    others (HHE two packets, about 75 s): the others' last packets wait for
    their numbers, yet a FETCH ends with END once everything numbered is
    sent, and the rest comes, once numbered, to a client that resumes."""
    rings = [write_ring("short_%s.rbf" % ch.lower(), "--capacity", 20, "--total", 6, "--to", to, "--channel", ch)
             for ch, to in (("HHZ", 6), ("HHN", 6), ("HHE", 4))]
    with Server(rings) as srv:
        c = handshake(srv.port, "STATION KRUC CZ", "FETCH 000000")
        c.send("END")
        first = collect(c, until_end=True, timeout=5)
        c.close()
        channels = {record_fields(p[8:])["channel"] for p in first}
        check(len(first) > 0 and channels == {"HHZ", "HHN", "HHE"},
              "a FETCH of a station with a short ring ends with END (%d records of %s)" % (len(first), sorted(channels)))
        subprocess.run(run_tool(ARGS.writer, tool_path(rings[2]), "--capacity", 20, "--total", 6, "--from", 5,
                                "--channel", "HHE"), check=True, timeout=600)
        time.sleep(1)
        whole = handshake(srv.port, "STATION KRUC CZ", "FETCH 000000")
        whole.send("END")
        held = collect(whole, until_end=True)
        whole.close()
        rest = []
        if first:
            again = handshake(srv.port, "STATION KRUC CZ", "FETCH %06X" % (seq_of(first[-1]) + 1))
            again.send("END")
            rest = collect(again, until_end=True)
            again.close()
        check(len(held) > len(first) and first + rest == held,
              "once the short ring caught up, a resume gets exactly the rest (%d + %d of %d)"
              % (len(first), len(rest), len(held)))


def test_station_live(rings):
    """The three rings written at once, as the acquisition writes them: a
    live client cut off and resumed with its last number + 1 gets every
    record once."""
    with Server(rings) as srv:
        c = handshake(srv.port, "STATION KRUC CZ", "DATA")
        c.send("END")
        writers = [subprocess.Popen(run_tool(ARGS.writer, tool_path(r), "--capacity", 50, "--total", 16, "--from", 7,
                                             "--interval-ms", 150, "--channel", ch))
                   for r, ch in zip(rings, ("HHZ", "HHN", "HHE"))]
        first = collect(c, count=40, timeout=10)
        c.close()
        time.sleep(0.5)
        rest = []
        if first:
            again = handshake(srv.port, "STATION KRUC CZ", "DATA %06X" % (seq_of(first[-1]) + 1))
            again.send("END")
            for w in writers:
                w.wait(timeout=120)
            rest = collect(again, timeout=3)
            again.close()
        for w in writers:
            w.wait(timeout=120)
        whole = handshake(srv.port, "STATION KRUC CZ", "FETCH 000000")
        whole.send("END")
        held = collect(whole, until_end=True)
        whole.close()
    start = held.index(first[0]) if first and first[0] in held else None
    check(start is not None and first + rest == held[start:],
          "a live station cut off and resumed gets every record once (%d + %d of %d)"
          % (len(first), len(rest), len(held) - (start or 0)))


def test_streaming_commands(ring, written):
    """Commands while data flow (TCP): INFO is answered in packets, anything
    else unanswered, so no reply line lands between the 520-byte packets."""
    with Server([ring]) as srv:
        c = Client(srv.port, rcvbuf=4096)
        for line in ["STATION KRUC CZ", "FETCH 000000"]:
            check(c.command(line) == "OK", line + " answers OK")
        c.send("END")
        got, infos, lines = [], 0, ["HELLO", "FOO", "SELECT HHZ", "DATA", "END", "INFO ID", "STATION KRUC CZ", "CAT"]
        while True:
            if lines and len(got) % 7 == 3:
                c.send(lines.pop(0))
            p = c.packet()
            if p is None or p == b"END":
                break
            if p.startswith(b"SLINFO"):
                infos += 1
                continue
            got.append(p)
        check(p == b"END" and samples_of(got) == [x for _, _, s in written for x in s] and infos == 1,
              "commands while data flow leave the packets whole (%d records, %d INFO packet, ended %r)" % (len(got), infos, p))


def test_ring_made_anew_at_path(srv, ring):
    """A ring deleted and made again at its path (a new file): followed."""
    c = handshake(srv.port, "STATION KRUC CZ", "DATA")
    c.send("END")
    check(c.packet(timeout=0.5) is None, "nothing new before the ring is made again")
    os.remove(ring)
    fresh = os.path.join(ARGS.workdir, "anew-samples.txt")
    write_ring(os.path.basename(ring), "--capacity", 100, "--total", 4, "--samples", tool_path(fresh))
    got = collect(c, timeout=3)
    check(samples_of(got) == [x for _, _, s in read_samples(fresh) for x in s],
          "a ring deleted and made again at its path is followed (%d records)" % len(got))
    c.close()


def test_gaps():
    samples = os.path.join(ARGS.workdir, "gap-samples.txt")
    ring = write_ring("gap.rbf", "--capacity", 20, "--total", 6, "--to", 3, "--samples", tool_path(samples))
    subprocess.run(run_tool(ARGS.writer, tool_path(ring), "--capacity", 20, "--total", 6, "--from", 4, "--start",
                            1700000100, "--samples", tool_path(samples)), check=True, timeout=600)
    written = read_samples(samples)
    with Server([ring]) as srv:
        c = Client(srv.port)
        root = info(c, "GAPS")
        g = root.findall("station/stream/gap") if root is not None else []
        end_us = written[2][1] + (len(written[2][2]) - 1) * 10000
        check(len(g) == 1 and g[0].get("end_time").startswith(time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(written[3][1] // 1000000)))
              and g[0].get("begin_time").startswith(time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(end_us // 1000000))),
              "INFO GAPS gives the one break in the data: %s" % [dict(e.attrib) for e in g])
        c.close()


def test_slow_client(ring, written):
    with Server([ring], "--queue-kib", 16, "--stall-seconds", 1) as srv:
        slow = Client(srv.port, rcvbuf=4096)
        for line in ["STATION KRUC CZ", "DATA 000000"]:
            slow.send(line)
        slow.send("END")
        time.sleep(0.3)
        fast = handshake(srv.port, "STATION KRUC CZ", "FETCH 000000")
        fast.send("END")
        started = time.monotonic()
        got = collect(fast, until_end=True)
        # With a small queue every packet goes out through the refill after a write.
        check(samples_of(got) == [x for _, _, s in written for x in s],
              "a fast client gets the whole ring beside a stalled one (%d records in %.1f s)" % (len(got), time.monotonic() - started))
        check("slow client" in srv.wait_for("slow client"), "the stalled client is disconnected and logged")
        check(srv.alive(), "the server lives on")
        slow.close()


def test_hostile(ring):
    with Server([ring], "--idle-seconds", 1) as srv:
        c = Client(srv.port)
        c.sock.sendall(b"A" * 300)
        check(c.line() == "ERROR" and c.closed(), "a line too long gives ERROR and a disconnect")
        c = Client(srv.port)
        c.sock.sendall(bytes(range(256)) * 2 + b"\r\n")
        c.sock.sendall(b"\x00\xff\r\n")
        check(c.command("HELLO") is not None, "binary garbage does not end the session")
        c.close()
        log = srv.wait_for("refused command")
        check("refused command" in log and all(ch == "\n" or " " <= ch <= "~" for ch in log),
              "refused commands are logged, in printable characters only")
        half = Client(srv.port)
        check(half.closed(timeout=5), "a silent connection is ended after the handshake timeout")
        half2 = Client(srv.port)
        half2.sock.sendall(b"HEL")
        check(half2.closed(timeout=5), "half a command is ended after the handshake timeout")
        many = [Client(srv.port) for _ in range(50)]
        for m in many:
            m.send("HELLO")
        check(all(m.line() is not None for m in many), "50 clients at once get their answers")
        for m in many:
            m.close()
        for junk in [b"GET / HTTP/1.1\r\n\r\n", b"GET /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: bad\r\n\r\n", b"GET " + b"x" * 20000]:
            c = Client(srv.port)
            c.sock.sendall(junk)
            c.closed(timeout=3)
            c.close()
        check(srv.alive() and Client(srv.port).command("HELLO") is not None, "the server survives hostile input")
    with Server([ring], "--allow", "10.0.0.0/8") as srv:
        c = Client(srv.port)
        check(c.closed(), "a client outside the allowed networks is disconnected at once")
        check("refused: address not allowed" in srv.wait_for("refused"), "the refusal is logged")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--writer", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--version", required=True, help="the project's version, as HELLO must name it")
    ARGS = p.parse_args()
    os.makedirs(ARGS.workdir, exist_ok=True)
    h = subprocess.run(run_tool(ARGS.server, "--help"), capture_output=True, text=True, timeout=60)
    check(h.returncode == 0 and "--allow" in h.stdout and "--port" in h.stdout, "--help describes the options")
    for bad in [["--port", "70000", "x.rbf"], ["--allow", "300.1.1.1", "x.rbf"], ["--frobnicate"], [],
                [tool_path(os.path.join(ARGS.workdir, "no-such-folder", "missing.rbf"))]]:
        r = subprocess.run(run_tool(ARGS.server, *bad), capture_output=True, text=True, timeout=60)
        check(r.returncode == 2 and "rbf-seedlink:" in r.stderr, "refused arguments %s exit with 2 and a message" % bad)
    samples = os.path.join(ARGS.workdir, "samples.txt")
    ring = write_ring("kruc.rbf", "--capacity", 200, "--total", 40, "--to", 30, "--samples", tool_path(samples))
    written = read_samples(samples)

    with Server([ring]) as srv:
        stations_range = test_commands(srv, written)
        packets = test_data(srv, written, stations_range)
        test_resume(srv, packets)
        test_libslink(srv, packets)
        test_time(srv, written, packets)
    # Sequence numbers survive a restart: the same request gives the same bytes.
    with Server([ring]) as srv:
        check(full_stream(srv) == packets, "a restarted server sends the same packets under the same numbers")
        live = test_live(srv, ring, samples, 40, len(written), (seq_of(packets[-1]) + 0x10000) & 0xFFFFFF)
        if live:
            check(seq_of(live[0]) == seq_of(packets[-1]) // 64 * 64 + 64, "live data continue the numbering")
        # The ring made anew (sequence numbers from 1 again): a live client follows it from its start.
        c = handshake(srv.port, "STATION KRUC CZ", "DATA")
        c.send("END")
        fresh = os.path.join(ARGS.workdir, "fresh-samples.txt")
        write_ring("kruc.rbf", "--capacity", 200, "--total", 5, "--samples", tool_path(fresh))
        got = collect(c, timeout=3)
        check(samples_of(got) == [x for _, _, s in read_samples(fresh) for x in s], "a ring made anew is followed from its start")
        c.close()
        test_ring_made_anew_at_path(srv, ring)
    big_samples = os.path.join(ARGS.workdir, "big-samples.txt")
    big = write_ring("big.rbf", "--capacity", 3000, "--total", 2000, "--samples", tool_path(big_samples))
    test_slow_client(big, read_samples(big_samples))
    test_streaming_commands(big, read_samples(big_samples))
    test_station()
    test_station_short_ring()
    test_gaps()
    test_hostile(ring)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
