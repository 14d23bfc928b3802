#!/usr/bin/env python3
"""Network tests of rbf-seedlink: the idle, stall and hostile-client rules
over TCP and over WebSocket (a minimal client here: the upgrade and the
frames by hand), the queue limit holding for replies, the connection limits
(counted from accept, per address, a peer's close noticed at once, no spin
when descriptors run out, no polling), rings found by folder and pattern, the
status page, --listen by host name and --version.

  server_test.py --server EXE --writer EXE --workdir DIR [--emulator wine]
"""
import argparse
import base64
import contextlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as pt  # noqa: E402  (its Server, Client and checks)

check = pt.check
LINUX = sys.platform.startswith("linux")


class WsClient(pt.Client):
    """SeedLink over WebSocket: every command a masked text frame, every
    binary frame from the server appended to the byte stream the SeedLink
    helpers read."""

    def __init__(self, port, rcvbuf=None):
        super().__init__(port, rcvbuf)
        self.raw = b""
        self.peer_closed = False
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: SeedLink3.1\r\n\r\n" % key).encode())
        while b"\r\n\r\n" not in self.raw:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.raw += chunk
        head, _, self.raw = self.raw.partition(b"\r\n\r\n")
        check(head.startswith(b"HTTP/1.1 101"), "WebSocket upgrade accepted: %r" % head[:40])

    @staticmethod
    def frame(payload, opcode=1, masked=True):
        n = len(payload)
        head = bytes([0x80 | opcode])
        bit = 0x80 if masked else 0
        if n < 126:
            head += bytes([bit | n])
        elif n < 65536:
            head += bytes([bit | 126]) + struct.pack(">H", n)
        else:
            head += bytes([bit | 127]) + struct.pack(">Q", n)
        if not masked:
            return head + payload
        mask = os.urandom(4)
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

    def write(self, data):
        self.sock.sendall(self.frame(data, opcode=2))  # bytes of any kind: a binary message

    def send(self, line):
        self.sock.sendall(self.frame(line.encode() + b"\r\n"))

    def _frames(self):
        while len(self.raw) >= 2:
            n, at = self.raw[1] & 0x7F, 2
            if n == 126:
                if len(self.raw) < 4:
                    return
                n, at = struct.unpack(">H", self.raw[2:4])[0], 4
            elif n == 127:
                if len(self.raw) < 10:
                    return
                n, at = struct.unpack(">Q", self.raw[2:10])[0], 10
            if len(self.raw) < at + n:
                return
            opcode, payload, self.raw = self.raw[0] & 0x0F, self.raw[at:at + n], self.raw[at + n:]
            if opcode == 8:
                if not self.peer_closed:
                    try:
                        self.sock.sendall(self.frame(payload[:2], opcode=8))  # as a client answers a close
                    except OSError:
                        pass
                self.peer_closed = True
            elif opcode in (0, 1, 2):
                self.buf += payload

    def _read(self, deadline):
        """One chunk into the frames: True; False at the deadline; None once the server closed."""
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionError:
            return None
        if not chunk:
            return None
        self.raw += chunk
        self._frames()
        return True

    def fill(self, n, timeout=20):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            if self.peer_closed or not self._read(deadline):
                return False
        return True

    def closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self._read(deadline)
            if not got:
                return got is None
        return False


class TcpClient(pt.Client):
    def write(self, data):
        self.sock.sendall(data)


KINDS = [("TCP", TcpClient), ("WebSocket", WsClient)]


def seedlink_answers(srv, kind):
    """Whether a new client gets an answer to HELLO (a refused one: reset or closed)."""
    try:
        c = kind(srv.port)
        c.send("HELLO")
        ok = c.line(timeout=10) is not None
        c.close()
        return ok
    except OSError:
        return False


def proc_field(pid, name):
    """A kB figure of /proc/PID/status (VmRSS, VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def eventually(cond, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


# ---- the idle, stall and hostile rules, over both ---------------------------

def test_idle(ring):
    with pt.Server([ring], "--idle-seconds", 1) as srv:
        for name, kind in KINDS:
            silent = kind(srv.port)
            check(silent.closed(timeout=6), "%s: a silent client is ended after the handshake time" % name)
            half = kind(srv.port)
            half.write(b"HEL")
            check(half.closed(timeout=6), "%s: half a command is ended after the handshake time" % name)
            time.sleep(0.3)
            check(srv.alive() and seedlink_answers(srv, kind), "%s: the server lives on after ending them" % name)


def test_stall(big):
    with pt.Server([big], "--queue-kib", 16, "--stall-seconds", 1) as srv:
        for name, kind in KINDS:
            slow = kind(srv.port, rcvbuf=4096)
            for line in ["STATION KRUC CZ", "DATA 000000", "END"]:
                slow.send(line)
            check(slow.closed(timeout=0.5) is False, "%s: the slow client is served at first" % name)
            before = srv.text().count("slow client")
            check(eventually(lambda: srv.text().count("slow client") > before, 10),
                  "%s: a client that takes nothing is disconnected and logged" % name)
            time.sleep(0.3)
            check(srv.alive() and seedlink_answers(srv, kind), "%s: the server lives on" % name)
            slow.close()


def test_hostile(ring):
    with pt.Server([ring], "--idle-seconds", 2) as srv:
        for name, kind in KINDS:
            c = kind(srv.port)
            c.write(b"A" * 300)
            check(c.line() == "ERROR" and c.closed(), "%s: a line too long gives ERROR and a disconnect" % name)
            c = kind(srv.port)
            c.write(bytes(range(256)) * 2 + b"\r\n")
            c.write(b"\x00\xff\r\n")
            check(c.command("HELLO") is not None, "%s: binary garbage does not end the session" % name)
            c.close()
            many = [kind(srv.port) for _ in range(40)]
            for m in many:
                m.send("HELLO")
            check(all(m.line() is not None for m in many), "%s: 40 clients at once get their answers" % name)
            for m in many:
                m.close()
        # WebSocket frames no client should send.
        for what, data in [("an unmasked frame", WsClient.frame(b"HELLO\r\n", masked=False)),
                           ("a message over the size limit", WsClient.frame(b"x" * 70000)),
                           ("a reserved opcode", WsClient.frame(b"x", opcode=3)),
                           ("a frame cut short", WsClient.frame(b"HELLO\r\n" * 30)[:40])]:
            c = WsClient(srv.port)
            c.sock.sendall(data)
            check(c.closed(timeout=5), "WebSocket: %s ends the connection" % what)
        for junk in [b"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                     b"GET /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     b"Sec-WebSocket-Key: bad\r\n\r\n", b"GET " + b"x" * 20000]:
            c = TcpClient(srv.port)
            c.sock.sendall(junk)
            check(c.closed(timeout=5), "a broken upgrade is answered and closed: %r" % junk[:30])
        time.sleep(0.3)
        check(srv.alive() and seedlink_answers(srv, TcpClient), "the server survives hostile input")


# ---- every byte queued counts against the queue limit -----------------------

@contextlib.contextmanager
def without_asan_quarantine():
    """A server built with AddressSanitizer keeps freed memory in a quarantine
    of up to 256 MB, which its peak would count: started in here, it frees at
    once (other builds ignore the variable)."""
    saved = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = (saved + ":" if saved else "") + "quarantine_size_mb=0"
    try:
        yield
    finally:
        if saved is None:
            del os.environ["ASAN_OPTIONS"]
        else:
            os.environ["ASAN_OPTIONS"] = saved


def test_reply_flood(ring):
    """Clients that ask INFO STREAMS without end and read nothing: the server
    stops reading them once their queue is full, then cuts them."""
    rings = ["%s=CZ.S%02d.00.HHZ" % (ring, i) for i in range(30)]
    with without_asan_quarantine(), pt.Server(rings, "--queue-kib", 64, "--stall-seconds", 3) as srv:
        base = proc_field(srv.proc.pid, "VmRSS")
        for name, kind in KINDS:
            floods = [kind(srv.port) for _ in range(3)]
            request = b"INFO STREAMS\r\n" * 200
            unsent = {}
            for f in floods:
                f.sock.setblocking(False)
                unsent[f] = b""
            deadline = time.monotonic() + 5
            sent = 0
            while time.monotonic() < deadline:
                for f in floods:
                    if not unsent[f]:
                        unsent[f] = f.frame(request) if kind is WsClient else request
                        sent += len(request)
                    try:
                        unsent[f] = unsent[f][f.sock.send(unsent[f]):]
                    except (BlockingIOError, ConnectionError, OSError):
                        pass
                time.sleep(0.001)
            peak = proc_field(srv.proc.pid, "VmHWM")
            check(srv.alive(), "%s: the server lives through the flood" % name)
            check(peak - base < 48 * 1024,
                  "%s: memory stays bounded while 3 clients ask without reading (%d kB of requests offered, "
                  "peak %d kB over %d kB)" % (name, sent // 1024, peak - base, base))
            check(eventually(lambda: srv.text().count("slow client") >= 3 * (KINDS.index((name, kind)) + 1), 10),
                  "%s: the flooding clients are cut" % name)
            for f in floods:
                f.close()
            check(seedlink_answers(srv, kind), "%s: others are served" % name)


# ---- connection limits --------------------------------------------------------

def test_limits(ring):
    with pt.Server([ring], "--max-clients", 5, "--max-per-address", 100) as srv:
        silent = [TcpClient(srv.port) for _ in range(5)]
        extra = TcpClient(srv.port)
        check(extra.closed(timeout=3), "connections that sent nothing yet count against --max-clients")
        check("refused: 5 clients connected" in srv.wait_for("refused: 5"), "the refusal is logged")
        for s in silent:
            s.close()
        check(eventually(lambda: seedlink_answers(srv, TcpClient), 3), "a client is served once they left")
    with pt.Server([ring], "--max-per-address", 3) as srv:
        three = [TcpClient(srv.port) for _ in range(3)]
        fourth = TcpClient(srv.port)
        check(fourth.closed(timeout=3), "--max-per-address refuses a fourth connection from one address")
        three[0].close()
        check(eventually(lambda: seedlink_answers(srv, TcpClient), 3), "a place freed is taken")
        for t in three[1:]:
            t.close()


def test_descriptors(ring):
    """A peer's close releases its descriptor at once; out of descriptors the
    server neither spins nor stops serving for good; no timer polls the
    connections that have not said what they speak."""
    with pt.Server([ring], "--max-clients", 1000, "--max-per-address", 1000) as srv:
        pid = srv.proc.pid
        time.sleep(0.3)
        base = open_fds(pid)
        quiet = [TcpClient(srv.port) for _ in range(30)]
        check(eventually(lambda: open_fds(pid) >= base + 30, 3), "30 silent connections hold 30 descriptors")
        for q in quiet:
            q.close()
        check(eventually(lambda: open_fds(pid) <= base, 2), "descriptors of connections closed by their clients "
              "are released at once (%d open, %d before)" % (open_fds(pid), base))
        halves = [TcpClient(srv.port) for _ in range(100)]
        for h in halves:
            h.write(b"G")  # could still become GET: the server must wait, not poll
        time.sleep(0.5)
        t0, w0 = cpu_seconds(pid), proc_field(pid, "voluntary_ctxt_switches")
        time.sleep(2)
        used, woken = cpu_seconds(pid) - t0, proc_field(pid, "voluntary_ctxt_switches") - w0
        check(used < 0.1 and woken < 50, "100 connections with half a word do not wake the server while they wait "
              "(%.2f s CPU, %d wakeups in 2 s; the rings' poll: 10)" % (used, woken))
        for h in halves:
            h.close()
        subprocess.run(["prlimit", "--pid", str(pid), "--nofile=64:64"], check=True)
        crowd = []
        for _ in range(150):  # more than the descriptors: the rest wait in the backlog
            try:
                crowd.append(TcpClient(srv.port))
            except OSError:
                break
        time.sleep(0.5)
        t0 = cpu_seconds(pid)
        time.sleep(2)
        used = cpu_seconds(pid) - t0
        check(used < 0.3, "out of descriptors the server does not spin (%.2f s CPU in 2 s)" % used)
        check("refused: " in srv.text(), "connections beyond the descriptors are refused and logged")
        for c in crowd:
            c.close()
        check(eventually(lambda: seedlink_answers(srv, TcpClient), 5), "a client is served after the crowd left")


# ---- operation --------------------------------------------------------------

def cat_streams(srv):
    """CAT's lines (the answer ends with a bare END)."""
    c = TcpClient(srv.port)
    c.send("CAT")
    while not (c.buf == b"END" or c.buf.endswith(b"\r\nEND")) and c.fill(len(c.buf) + 1, 5):
        pass
    c.close()
    return c.buf.decode(errors="replace").split("\r\n")[:-1]


def test_found_rings(ring_args):
    folder = os.path.join(pt.ARGS.workdir, "found")
    os.makedirs(folder, exist_ok=True)
    for f in os.listdir(folder):
        os.remove(os.path.join(folder, f))
    later = os.path.join(pt.ARGS.workdir, "later.rbf")
    if os.path.exists(later):
        os.remove(later)
    with open(os.path.join(folder, "junk.rbf"), "wb") as f:
        f.write(b"not a ring" * 100)
    with pt.Server([folder, os.path.join(pt.ARGS.workdir, "pat_*.rbf"), later + "=XX.LATE..BHZ"]) as srv:
        check("waiting for" in srv.text(), "a ring that does not exist yet is waited for")
        check("junk.rbf: not a ring buffer file" in srv.text(), "a file in the folder that is no ring is logged")
        check(cat_streams(srv) == [], "no streams before the rings exist")
        pt.write_ring(os.path.join("found", "a.rbf"), *ring_args)
        pt.write_ring("later.rbf", *ring_args)
        check(eventually(lambda: len(cat_streams(srv)) == 2, 5),
              "rings appearing in the folder and at a named path are served without a restart: %s" % cat_streams(srv))
        check("XX LATE BHZ" in " ".join(cat_streams(srv)), "the waited-for ring keeps the codes given for it")
        pt.write_ring(os.path.join("found", "b.rbf"), *ring_args)  # a.rbf's stream once more
        check("served already: CZ.KRUC.00.HHZ: " in srv.wait_for("served already", 5),
              "a second ring of a stream, found later, is logged: %s" % srv.text()[-300:])
        check(len(cat_streams(srv)) == 2, "and left out: %s" % cat_streams(srv))
        c = pt.handshake(srv.port, "STATION LATE XX", "FETCH 000000")
        c.send("END")
        check(len(pt.collect(c, until_end=True)) > 0, "a ring found later serves its data")
        c.close()
    r = subprocess.run(pt.run_tool(pt.ARGS.server, "--check-config", *map(pt.tool_path, [folder, later])),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and "a.rbf CZ.KRUC.00.HHZ" in r.stdout and "b.rbf (not served" in r.stdout,
          "--check-config lists what a folder holds, and a second ring of a stream as not served: %r" % r.stdout)
    with pt.Server([os.path.join(pt.ARGS.workdir, "kruc*.rbf")], "--listen", "localhost") as srv:
        check(cat_streams(srv) == ["CZ KRUC 00HHZ"], "a pattern serves the rings it matches; --listen takes a host name")
    r = subprocess.run(pt.run_tool(pt.ARGS.server, "--version"), capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stdout.startswith("rbf-seedlink ") and r.stdout.split()[1][0].isdigit(),
          "--version names the version: %r" % r.stdout)


def test_names_as_given(ring):
    """A ring whose folder and name are outside ASCII is served, named alone
    and through its folder: the Windows build takes its command line as
    UTF-16, so no name turns into another in the ANSI code page."""
    folder = os.path.join(pt.ARGS.workdir, "\u03a9-rings")
    os.makedirs(folder, exist_ok=True)
    named = os.path.join(folder, "kruc-\u03a9.rbf")
    shutil.copyfile(ring, named)
    for given in (named, folder):
        with pt.Server([given]) as srv:
            check(cat_streams(srv) == ["CZ KRUC 00HHZ"], "the ring is served through %r: %s" % (given, cat_streams(srv)))


def test_status_page(ring):
    with pt.Server([ring]) as srv:
        c = pt.handshake(srv.port, "STATION KRUC CZ", "DATA")
        c.send("END")
        w = WsClient(srv.port)
        w.send("HELLO")
        w.line()
        silent = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
        time.sleep(0.3)
        # INFO CONNECTIONS shows the server's connections, as the page does:
        # also one that has said nothing yet (no session of its own).
        q = pt.Client(srv.port)
        root = pt.info(q, "CONNECTIONS")
        conns = list(root.iter("connection")) if root is not None else []
        ports = {e.get("port") for e in conns}
        check({str(x.sock.getsockname()[1]) for x in (c, w, q)} | {str(silent.getsockname()[1])} <= ports,
              "INFO CONNECTIONS lists every connection of the server: %s" % sorted(ports))
        mine = [st for st in root.iter("station") if st.find("connection") is not None
                and st.find("connection").get("port") == str(c.sock.getsockname()[1])] if root is not None else []
        check(len(mine) == 1 and mine[0].get("name") == "KRUC" and mine[0].get("network") == "CZ"
              and mine[0].find("connection").get("realtime") == "yes",
              "INFO CONNECTIONS shows the station a streaming client takes")
        q.close()
        silent.close()
        url = "http://127.0.0.1:%d" % srv.port
        with urllib.request.urlopen(url + "/", timeout=10) as r:
            page = r.read().decode()
            check(r.status == 200 and r.headers["Content-Type"].startswith("text/html"), "GET / gives an HTML page")
        check("CZ.KRUC.00.HHZ" in page and "<td>WebSocket</td>" in page and "<td>SeedLink</td>" in page,
              "the page lists the stream and the clients")
        with urllib.request.urlopen(url + "/status.json", timeout=10) as r:
            status = json.loads(r.read().decode())
        streams = {s["stream"]: s for s in status["streams"]}
        check("CZ.KRUC.00.HHZ" in streams and streams["CZ.KRUC.00.HHZ"]["end"].startswith("2023/11/1")
              and streams["CZ.KRUC.00.HHZ"]["latency_s"] > 0, "status.json gives the stream's newest time and latency")
        kinds = sorted(k["protocol"] for k in status["clients"])
        check("SeedLink" in kinds and "WebSocket" in kinds and "HTTP" in kinds,
              "status.json lists the clients by protocol: %s" % kinds)
        streaming = [k for k in status["clients"] if k["protocol"] == "SeedLink"]
        check(streaming and streaming[0]["streams"] == ["CZ.KRUC.00.HHZ"] and "queued_bytes" in streaming[0],
              "a streaming client shows what it streams and its queue: %s" % streaming)
        try:
            urllib.request.urlopen(url + "/nothing", timeout=10)
            check(False, "an unknown page is not found")
        except urllib.error.HTTPError as e:
            check(e.code == 404, "an unknown page is not found (%d)" % e.code)
        c.close()
        w.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--writer", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--emulator", default="")
    p.add_argument("--only", default="", help="comma-separated test names")
    args = p.parse_args()
    pt.ARGS = args
    os.makedirs(args.workdir, exist_ok=True)
    samples = os.path.join(args.workdir, "samples.txt")
    ring_args = ["--capacity", 200, "--total", 40, "--to", 30, "--samples", pt.tool_path(samples)]
    ring = pt.write_ring("kruc.rbf", *ring_args)
    big = pt.write_ring("big.rbf", "--capacity", 3000, "--total", 2000)
    tests = [("idle", test_idle, [ring]), ("stall", test_stall, [big]), ("hostile", test_hostile, [ring]),
             ("flood", test_reply_flood, [ring]), ("limits", test_limits, [ring]),
             ("found", test_found_rings, [ring_args]), ("names", test_names_as_given, [ring]),
             ("status", test_status_page, [ring])]
    if LINUX and not args.emulator:  # reads the server's descriptors and CPU time from /proc
        tests.append(("descriptors", test_descriptors, [ring]))
    only = [t for t in args.only.split(",") if t]
    for name, fn, fn_args in tests:
        if only and name not in only:
            continue
        print("== " + name, flush=True)
        try:
            fn(*fn_args)
        except Exception as e:  # a crash of the server shows as a broken connection: one failure, go on
            check(False, "%s raised %r" % (name, e))
    print("%d failure(s)" % len(pt.FAILURES))
    return 1 if pt.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
