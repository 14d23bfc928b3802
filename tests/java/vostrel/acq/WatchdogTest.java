package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.RandomAccessFile;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;
import vostrel.testsupport.WatchdogPlace;

/** Watchdog through the real JVM against the watchdog simulator serving this process. */
@SuppressWarnings("try")  // a simulator is often only needed to be running
class WatchdogTest {
    private static final long PID = ProcessHandle.current().pid();

    /** The simulator: started for a process id, stopped by its PID. */
    static final class Simulator implements AutoCloseable {
        private final Process process;
        private final Writer commands;
        private final BlockingQueue<String> lines = new LinkedBlockingQueue<>();

        Simulator(long pid, String... modes) throws IOException, InterruptedException {
            List<String> cmd = new ArrayList<>();
            cmd.add(Paths.get(System.getProperty("vostrel.bin.dir"), "watchdog_sim").toString());
            cmd.add(Long.toString(pid));
            cmd.addAll(List.of(modes));
            process = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            commands = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.US_ASCII);
            Thread reader = new Thread(() -> {
                try (BufferedReader in = new BufferedReader(
                        new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII))) {
                    for (String line; (line = in.readLine()) != null; ) lines.add(line);
                } catch (IOException ignored) {
                    // the simulator is gone
                }
            });
            reader.setDaemon(true);
            reader.start();
            assertEquals("ready", next(5000), "simulator did not start");
        }

        /** The next line the simulator reports, or null after timeoutMs. */
        String next(long timeoutMs) throws InterruptedException {
            return lines.poll(timeoutMs, TimeUnit.MILLISECONDS);
        }

        void command(String c) throws IOException {
            commands.write(c + "\n");
            commands.flush();
        }

        @Override
        public void close() {
            process.destroy();  // SIGTERM to the simulator's PID: it removes its objects
            try {
                if (!process.waitFor(3, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static String littleEndian(long v) {
        return String.format("%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >> 24) & 0xff);
    }

    /** monitorKillEvent on a thread of its own, as the application runs it. */
    private static CompletableFuture<Boolean> monitor(Watchdog w) {
        CompletableFuture<Boolean> result = new CompletableFuture<>();
        Thread t = new Thread(() -> result.complete(w.monitorKillEvent()), "kill-monitor");
        t.setDaemon(true);
        t.start();
        return result;
    }

    @Test
    void heartbeatReachesTheWatchdogOfThisProcess() throws Exception {
        Watchdog w = new Watchdog();
        assertFalse(w.hitWatchdog(), "before open");
        try (Simulator sim = new Simulator(PID)) {
            w.open();
            assertNotEquals(0, w.hwdg);
            assertTrue(w.hitWatchdog());
            assertEquals("heartbeat", sim.next(2000));
            assertTrue(w.hitWatchdog());
            assertEquals("heartbeat", sim.next(2000), "a second heartbeat after the watchdog took the first");
            w.close();
            assertEquals(0, w.hwdg);
            assertFalse(w.hitWatchdog(), "after close");
            w.close();
            assertEquals(0, w.hwdg, "a second close");
            assertEquals(null, sim.next(100), "nothing reached the watchdog after close");
        }
    }

    @Test
    void openFindsOnlyTheEventNamedAfterThisProcess() throws Exception {
        Watchdog w = new Watchdog();
        w.open();
        assertEquals(0, w.hwdg, "no watchdog at all");
        try (Simulator other = new Simulator(PID + 1)) {
            w.open();
            assertEquals(0, w.hwdg, "the event of another process");
            assertFalse(w.hitWatchdog());
            w.close();
            assertEquals(0, w.hwdg);
        }
    }

    @Test
    void alarmCarriesThisProcessIdAndTheLowByteOfEachArgument() throws Exception {
        Watchdog w = new Watchdog();
        try (Simulator sim = new Simulator(PID, "no-heartbeat")) {
            assertEquals(0, w.sendAlarm(0x1234, 0x56));
            assertEquals("alarm " + littleEndian(PID) + "56340000", sim.next(2000));
            assertEquals(0, w.sendAlarm(-1, 256));
            assertEquals("alarm " + littleEndian(PID) + "00ff0000", sim.next(2000));
        }
        assertEquals(0, w.hwdg, "sendAlarm uses no field");
    }

    @Test
    void alarmFailuresByKindOfServer() throws Exception {
        Watchdog w = new Watchdog();
        long start = System.nanoTime();
        assertEquals(-1, w.sendAlarm(1, 2), "no watchdog");
        assertTrue(System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(900), "failed at once");
        try (Simulator sim = new Simulator(PID, "no-pipe")) {
            assertEquals(-1, w.sendAlarm(1, 2), "a watchdog that serves no alarms");
        }
        try (Simulator sim = new Simulator(PID, "byte-pipe")) {
            assertEquals(-2, w.sendAlarm(1, 2), "a server of byte type");
        }
    }

    @Test
    void killEventSetBeforehandReturnsAtOnce() throws Exception {
        Watchdog w = new Watchdog();
        try (Simulator sim = new Simulator(PID, "no-pipe")) {
            sim.command("kill");
            assertEquals("killed", sim.next(2000));
            long start = System.nanoTime();
            assertTrue(monitor(w).get(3, TimeUnit.SECONDS));
            assertTrue(System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(900), "returned without sleeping");
            assertTrue(monitor(w).get(3, TimeUnit.SECONDS), "the client never resets it");
        }
    }

    @Test
    void killEventSetLaterIsNoticedWithinASecond() throws Exception {
        Watchdog w = new Watchdog();
        try (Simulator sim = new Simulator(PID, "no-pipe")) {
            CompletableFuture<Boolean> killed = monitor(w);
            Thread.sleep(400);
            assertFalse(killed.isDone(), "waits while the event is not set");
            sim.command("kill");
            assertEquals("killed", sim.next(2000));
            long set = System.nanoTime();
            assertTrue(killed.get(3, TimeUnit.SECONDS));
            long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - set);
            assertTrue(ms < 1800, "noticed after " + ms + " ms");
        }
    }

    @Test
    void killEventThatMayNotBeUsedGivesFalse() throws Exception {
        // A kill event that others may write is refused, at once.
        try (Simulator sim = new Simulator(PID, "no-pipe")) {  // the private folder exists now
            Path kill = WatchdogPlace.folder().resolve("KillProcess." + PID);
            Files.write(kill, new byte[] {1});
            Files.setPosixFilePermissions(kill, PosixFilePermissions.fromString("rw-rw-rw-"));
            try {
                assertFalse(monitor(new Watchdog()).get(3, TimeUnit.SECONDS));
            } finally {
                Files.deleteIfExists(kill);
            }
        }
    }

    @Test
    void closingTheEventWhileOtherThreadsHitItNeverWritesAnotherFile() throws Exception {
        for (int run = 0; run < 3; ++run) {
            ChildJvm child = ChildJvm.run(60, SharedEventProbe.class);
            assertEquals(0, child.exitCode, child.toString());
            String[] counts = child.stdout.trim().split(" ");
            assertEquals(3, counts.length, child.toString());
            assertTrue(Long.parseLong(counts[0]) > 0, "no heartbeat was set: " + child);
            assertTrue(Long.parseLong(counts[1]) > 0, "no close came between the heartbeats: " + child);
            assertEquals("0", counts[2], "heartbeats written into a file opened after the close");
        }
    }

    /**
     * Child-JVM probe: four threads set one heartbeat event while a fifth
     * closes it, opens a file of its own (which may get the event's old
     * descriptor), checks that file and opens the event again. Prints the
     * heartbeats set, the closes and the files a heartbeat landed in.
     */
    public static final class SharedEventProbe {
        private static volatile boolean stop;

        public static void main(String[] args) throws Exception {
            Path dir = WatchdogPlace.folder();
            Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            Path event = dir.resolve("Wdog." + ProcessHandle.current().pid());
            Path victim = Files.createTempFile("watchdog-victim", "");
            Files.deleteIfExists(event);
            Files.createFile(event, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
            try {
                Watchdog w = new Watchdog();
                w.open();
                if (w.hwdg == 0) throw new IllegalStateException("no event");
                AtomicLong hits = new AtomicLong();
                long closes = 0;
                long wrong = 0;
                List<Thread> threads = new ArrayList<>();
                for (int t = 0; t < 4; ++t) {
                    threads.add(new Thread(() -> {
                        while (!stop) if (w.hitWatchdog()) hits.incrementAndGet();
                    }));
                }
                for (Thread t : threads) t.start();
                long end = System.nanoTime() + 1_500_000_000L;
                while (System.nanoTime() < end) {
                    w.close();
                    ++closes;
                    try (RandomAccessFile f = new RandomAccessFile(victim.toFile(), "rw")) {
                        f.seek(0);
                        f.write(0x55);
                        Thread.yield();
                        f.seek(0);
                        if (f.read() != 0x55) ++wrong;
                    }
                    w.open();
                }
                stop = true;
                for (Thread t : threads) t.join();
                w.close();
                System.out.println(hits.get() + " " + closes + " " + wrong);
            } finally {
                Files.deleteIfExists(event);
                Files.deleteIfExists(victim);
            }
        }
    }

    /** The descriptor number of a file this JVM has open, from /proc/self/fd. */
    private static int descriptorOf(Path file) throws IOException {
        try (java.util.stream.Stream<Path> fds = Files.list(Paths.get("/proc/self/fd"))) {
            for (Path fd : (Iterable<Path>) fds::iterator) {
                try {
                    if (Files.readSymbolicLink(fd).equals(file)) return Integer.parseInt(fd.getFileName().toString());
                } catch (IOException gone) {
                    // the listing's own descriptor, closed by now
                }
            }
        }
        throw new IllegalStateException(file + " is not open");
    }

    private static long openDescriptors() throws IOException {
        try (java.util.stream.Stream<Path> fds = Files.list(Paths.get("/proc/self/fd"))) {
            return fds.count();
        }
    }

    /** A descriptor the watchdog client did not open is never written to or closed. */
    @Test
    void descriptorsNotOpenedByTheClientAreNeitherSetNorClosed() throws Exception {
        Path file = Files.createTempFile("watchdog-foreign", "").toRealPath();
        try (java.io.FileOutputStream java = new java.io.FileOutputStream(file.toFile())) {
            Watchdog w = new Watchdog();
            w.hwdg = descriptorOf(file);
            assertFalse(w.hitWatchdog(), "a descriptor of the JVM's own");
            w.close();
            assertEquals(0, w.hwdg);
            java.write('j');  // still open
            java.flush();
            assertEquals("j", Files.readString(file), "nothing written by the client");

            // A heartbeat descriptor that was closed and then taken by the JVM.
            try (Simulator sim = new Simulator(PID)) {
                w.open();
                int closed = w.hwdg;
                assertNotEquals(0, closed);
                w.close();
                Path reuser = Files.createTempFile("watchdog-reuse", "").toRealPath();
                try (java.io.FileOutputStream reused = new java.io.FileOutputStream(reuser.toFile())) {
                    assertEquals(closed, descriptorOf(reuser), "the kernel hands out the lowest free number");
                    w.hwdg = closed;
                    assertFalse(w.hitWatchdog(), "a stale heartbeat descriptor");
                    w.close();
                    reused.write('r');
                    reused.flush();
                    assertEquals("r", Files.readString(reuser));
                    assertEquals(null, sim.next(100), "no heartbeat");
                } finally {
                    Files.delete(reuser);
                }
            }
        } finally {
            Files.delete(file);
        }
    }

    @Test
    void openCloseCyclesKeepNoDescriptor() throws Exception {
        try (Simulator sim = new Simulator(PID, "no-pipe")) {
            Watchdog w = new Watchdog();
            long before = openDescriptors();
            for (int i = 0; i < 200; i++) {
                w.open();
                assertTrue(w.hitWatchdog());
                w.close();
                w.close();
            }
            assertEquals(before, openDescriptors());
        }
    }
}
