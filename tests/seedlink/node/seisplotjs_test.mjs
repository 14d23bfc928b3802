// Interoperability of rbf-seedlink with seisplotjs (npm), a SeedLink client
// nobody here wrote: its SeedLink 3.1 client over WebSocket (the ws package)
// receives the packets of a ring while the test writes it through the
// store, decodes them with its own Steim-1 decoder, and resumes from its
// last sequence number after a disconnect without a gap or a duplicate.
//
//   node seisplotjs_test.mjs SERVER WRITER WORKDIR
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, openSync, closeSync } from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import WebSocket from "ws";

// The Node entry point of seisplotjs refers to a few browser globals.
globalThis.HTMLElement = class {};
globalThis.HTMLDivElement = class {};
globalThis.customElements = { define() {}, get() {} };
globalThis.window = globalThis;
globalThis.document = { createElement() { return {}; } };
globalThis.WebSocket = WebSocket;
const sp = await import("seisplotjs");

const [server, writer, workdir] = process.argv.slice(2);
mkdirSync(workdir, { recursive: true });
const ring = path.join(workdir, "kruc.rbf");
const samplesFile = path.join(workdir, "samples.txt");
const TOTAL = 30;

function write(from, to, intervalMs = 0) {
  return new Promise((resolve, reject) => {
    const w = spawn(writer, [ring, "--capacity", "100", "--total", TOTAL, "--from", from, "--to", to,
      "--interval-ms", intervalMs, "--samples", samplesFile].map(String), { stdio: "inherit" });
    w.on("exit", (code) => (code === 0 ? resolve() : reject(new Error("writer exit " + code))));
  });
}

function writtenSamples() {
  return readFileSync(samplesFile, "utf8").trim().split("\n")
    .flatMap((line) => line.split(" ").slice(3).map(Number));
}

function startServer() {
  const logPath = path.join(workdir, "server.log");
  const log = openSync(logPath, "w");
  const proc = spawn(server, ["--port", "0", ring], { stdio: ["ignore", "ignore", log] });
  closeSync(log);
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 20000;
    const poll = () => {
      const m = /listening on [0-9.]+:(\d+)/.exec(readFileSync(logPath, "utf8"));
      if (m) return resolve({ proc, port: Number(m[1]), logPath });
      if (Date.now() > deadline || proc.exitCode !== null) return reject(new Error("server did not start"));
      setTimeout(poll, 50);
    };
    poll();
  });
}

// Receives until `enough(packets)` holds; resolves with the packets.
function receive(port, command, enough, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const packets = [];
    let conn = null;
    const timer = setTimeout(() => {
      conn.close();
      reject(new Error(`timed out with ${packets.length} packets`));
    }, timeoutMs);
    conn = new sp.seedlink.SeedlinkConnection(`ws://127.0.0.1:${port}`, ["STATION KRUC CZ", "SELECT 00HHZ.D"],
      (packet) => {
        packets.push(packet);
        if (enough(packets)) {
          clearTimeout(timer);
          conn.close();
          resolve(packets);
        }
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      });
    if (command) conn.command = command;
    conn.connect();
  });
}

const sampleCount = (packets) => packets.reduce((n, p) => n + p.miniseed.header.numSamples, 0);
const decoded = (packets) => packets.flatMap((p) => Array.from(p.miniseed.decompress()));

await write(1, 10);
const { proc, port } = await startServer();
let failed = false;
try {
  // First connection: from the ring's start, while packets 11-20 arrive live.
  const start = sp.luxon.DateTime.fromSeconds(1700000000, { zone: "utc" });
  const firstLive = write(11, 20, 200);
  const linesWritten = () => readFileSync(samplesFile, "utf8").trim().split("\n").length;
  const first = await receive(port, "TIME " + start.toFormat("yyyy,LL,dd,HH,mm,ss"),
    (ps) => linesWritten() === 20 && sampleCount(ps) >= writtenSamples().length);
  await firstLive;
  const hdr = first[0].miniseed.header;
  assert.equal(`${hdr.netCode}.${hdr.staCode}.${hdr.locCode}.${hdr.chanCode}`, "CZ.KRUC.00.HHZ");
  assert.equal(hdr.sampleRate, 100);
  assert.deepEqual(decoded(first), writtenSamples(), "seisplotjs decodes the samples written (first connection)");

  // Packets 21-30 are written while the client is away; it resumes with
  // its last sequence number + 1, as SeedLink clients do (DATA n starts at n).
  await write(21, TOTAL);
  const last = first[first.length - 1];
  const all = writtenSamples();
  const next = ((last.sequence + 1) & 0xffffff).toString(16).toUpperCase().padStart(6, "0");
  const rest = await receive(port, "DATA " + next,
    (ps) => sampleCount(first) + sampleCount(ps) >= all.length);
  assert.ok(rest[0].sequence === last.sequence + 1 || rest[0].sequence === (last.sequence | 63) + 1,
    "the resume starts right after the last record received");
  const seqs = first.concat(rest).map((p) => p.sequence);
  for (let i = 1; i < seqs.length; ++i) assert.ok(seqs[i] > seqs[i - 1], "sequence numbers rise");
  assert.deepEqual(decoded(first).concat(decoded(rest)), all, "no gap and no duplicate after the resume");
  console.log(`seisplotjs: ${first.length} + ${rest.length} records, ${all.length} samples, resumed after ${last.rawsequence}`);
} catch (e) {
  failed = true;
  console.error("FAIL:", e);
} finally {
  proc.kill("SIGTERM");
}
process.exit(failed ? 1 : 0);
