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


def info(client, level):
    client.send("INFO " + level)
    text = b""
    while True:
        if not client.fill(8 + 512):
            check(False, "INFO %s answer complete" % level)
            return None
        p = client.take(520)
        check(p[:6] == b"SLINFO", "INFO packets start with SLINFO")
        f = record_fields(p[8:])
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
    check(first is not None and "SeedLink v3.1" in first and "SLPROTO:3.1" in first, "HELLO names SeedLink 3.1: %r" % first)
    check(second == "rbf-seedlink", "HELLO names the organization: %r" % second)
    c.send("CAT")
    check(c.line() == "CZ KRUC 00HHZ", "CAT lists the ring's stream")
    check(c.fill(3) and c.take(3) == b"END", "CAT ends with END")
    for bad in ["STATION NOPE CZ", "STATION KRUC XX", "SELECT 00HHZ.DD", "SELECT toolongpattern", "FOO", "DATA XYZ",
                "DATA 1234567", "TIME 2023,13,01,00,00,00", "TIME 2023,11,14,00,00,00 2023,11,13,00,00,00",
                "HELLO there", "INFO NOTHING"]:
        check(c.command(bad) == "ERROR", bad + " answers ERROR")
    check(c.command("END") == "ERROR", "END before STATION answers ERROR")
    root = info(c, "ID")
    check(root is not None and root.tag == "seedlink" and root.get("organization") == "rbf-seedlink", "INFO ID")
    root = info(c, "STATIONS")
    st = root.find("station") if root is not None else None
    check(st is not None and st.get("name") == "KRUC" and st.get("network") == "CZ", "INFO STATIONS names KRUC")
    if st is not None:
        check(int(st.get("begin_seq"), 16) == 64 and int(st.get("end_seq"), 16) == 64 * (len(written) + 1) - 1,
              "INFO STATIONS gives the sequence range: %s-%s" % (st.get("begin_seq"), st.get("end_seq")))
    root = info(c, "STREAMS")
    s = root.find("station/stream") if root is not None else None
    check(s is not None and s.get("seedname") == "HHZ" and s.get("location") == "00" and s.get("type") == "D",
          "INFO STREAMS lists 00HHZ.D")
    if s is not None:
        check(s.get("begin_time").startswith("2023/11/14 22:13:20"), "stream begins with the first sample: " + s.get("begin_time"))
    for line in ["STATION KRUC CZ", "SELECT", "SELECT 00HH?.D", "SELECT !00HHN", "DATA"]:
        check(c.command(line) == "OK", line + " answers OK")
    c.send("BYE")
    check(c.closed(), "BYE closes the connection")


def full_stream(srv):
    c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "FETCH 000000")
    c.send("END")
    packets = collect(c, until_end=True)
    check(c.closed(), "FETCH closes the connection after END")
    return packets


def test_data(srv, written):
    packets = full_stream(srv)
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
    for cut in [0, 1, len(packets) // 3, len(packets) - 1]:
        last = seq_of(packets[cut])
        c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "FETCH %06X" % last)
        c.send("END")
        got = collect(c, until_end=True)
        check(got == packets[cut + 1:], "resume after %06X gives exactly the rest (%d of %d)" % (last, len(got), len(packets) - cut - 1))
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


def test_live(srv, ring, samples_file, total, written_before):
    c = handshake(srv.port, "STATION KRUC CZ", "SELECT 00HHZ.D", "DATA")
    c.send("END")
    check(c.packet(timeout=0.5) is None, "DATA without a sequence sends only new data")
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
    c.close()
    return got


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
        test_commands(srv, written)
        packets = test_data(srv, written)
        test_resume(srv, packets)
        test_time(srv, written, packets)
    # Sequence numbers survive a restart: the same request gives the same bytes.
    with Server([ring]) as srv:
        check(full_stream(srv) == packets, "a restarted server sends the same packets under the same numbers")
        live = test_live(srv, ring, samples, 40, len(written))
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
    big_samples = os.path.join(ARGS.workdir, "big-samples.txt")
    big = write_ring("big.rbf", "--capacity", 3000, "--total", 2000, "--samples", tool_path(big_samples))
    test_slow_client(big, read_samples(big_samples))
    test_hostile(ring)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
