package vostrel.sweep;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.Comparator;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.Supplier;
import vostrel.acq.RbfWrapper;
import vostrel.acq.Watchdog;
import vostrel.acq.YFile;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.sys.PrinterJob;
import vostrel.testsupport.FailingAllocations;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * Child-JVM program, run with the failing allocations preloaded: for each
 * native method that allocates, fails its k-th allocation for k = 0, 1, ...
 * until a call allocates no more than k times. Each call cut short must
 * return its method's failure value; then the receiver must still work and
 * close cleanly. A failure is an AssertionError (exit 1); a C++ exception
 * that gets out aborts the VM. Prints "done" at the end. Printer jobs are
 * made on the default printer of CUPS_SERVER.
 */
public final class AllocationFailures {
    private static final int RS_OK = 0;
    private static final int RS_IO_ERROR = 5;
    private static final int RS_NO_MEMORY = 7;
    /**
     * What a call cut short inside the ring store returns: the store's own
     * status, passed through (a failed allocation, or a step of its own that
     * it could not take for want of one).
     */
    private static final Set<Integer> STORE_FAILURE = Set.of(RS_NO_MEMORY, RS_IO_ERROR);
    /** The failure value of a method that handles a failed allocation itself: any result. */
    private static final Object ANY = new Object();
    /** The wrapper's methods whose result is no status, by failure value. */
    private static final Map<String, Object> WRAPPER_FAILURE = Map.of("readYFileHeader", 0, "getPacketSize", 0,
            "getPacketCount", 0, "getLastExtracted", -1, "getStartTime", 0L, "getIndexTime", 0L, "newestSequence", -1,
            "getNewestEntry", 0, "getOldestEntry", 0, "getMaxEntry", 0);

    private AllocationFailures() {}

    /**
     * One method under failing allocations: make gives a receiver in the
     * state the call needs, call runs the method once on it, failure is what
     * a call cut short returns (or a Set of what it may return, or ANY), and done(receiver, cutShort, result) checks the
     * receiver afterwards (it still works, it closes cleanly).
     */
    private static <R> void failEach(String name, Supplier<R> make, Function<R, Object> call, Object failure,
            Check<R> done) {
        failEach(name, make, call, failure, done, false);
    }

    /** As above; mayAllocateNothing: a method that allocates nothing is only reported. */
    private static <R> void failEach(String name, Supplier<R> make, Function<R, Object> call, Object failure,
            Check<R> done, boolean mayAllocateNothing) {
        int k = 0;
        for (;; k++) {
            R receiver = make.get();
            FailingAllocations.arm(k);
            Object result = call.apply(receiver);
            int asked = FailingAllocations.disarm();
            boolean cutShort = asked > k;
            boolean failed = failure == ANY || (failure instanceof Set ? ((Set<?>) failure).contains(result)
                    : Objects.deepEquals(result, failure));
            if (cutShort && !failed) {
                throw new AssertionError(name + " with allocation " + k + " failing: " + show(result)
                        + " instead of " + show(failure));
            }
            done.check(receiver, cutShort, result);
            if (!cutShort) break;
        }
        if (k == 0 && mayAllocateNothing) {
            System.out.println(name + ": allocates nothing");
            return;
        }
        if (k == 0) throw new AssertionError(name + " allocated nothing: no failure was tested");
        System.out.println(name + ": allocations 0 to " + (k - 1) + " failed in turn");
    }

    private interface Check<R> {
        void check(R receiver, boolean cutShort, Object result);
    }

    private static void expect(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    private static String show(Object o) {
        return o instanceof int[] ? "int[" + ((int[]) o).length + "]" : String.valueOf(o);
    }

    /** args: the class whose methods to try, Zerk32DataRbfReader, YFile, RbfWrapper, Watchdog or PrinterJob. */
    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "Zerk32DataRbfReader":
                reader(ReceiverStates.ringFile().toString());
                break;
            case "YFile":
                yFile();
                break;
            case "RbfWrapper":
                Path dir = Files.createTempDirectory("allocation-failures");
                dir.toFile().deleteOnExit();
                String store = dir.resolve("store.rbf").toString();
                wrapper(store);
                Files.deleteIfExists(Path.of(store));
                break;
            case "Watchdog":
                watchdog();
                break;
            case "PrinterJob":
                printerJob();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done");
    }

    private static void reader(String ring) {
        Zerk32DataRbfReader open = new Zerk32DataRbfReader();
        expect(open.openRingBuffer(ring) == 0, "the ring file opens");
        int block = open.newXBlock();
        expect(open.extractXBlock(block, 0), "block 0 is read");
        // The first decoding of the process times the decoders (the only
        // decoding that allocates): until one is done, each call does it again.
        failEach("Zerk32DataRbfReader.getSamplesOfThisXBlock (first)", () -> open,
                r -> r.getSamplesOfThisXBlock(block), null, (r, cutShort, result) -> {
                    if (!cutShort) expect(((int[]) result).length > 0, "block 0 has samples");
                });
        int[] samples = open.getSamplesOfThisXBlock(block);

        long head = open.getHeadIndex();
        failEach("Zerk32DataRbfReader.openRingBuffer", Zerk32DataRbfReader::new, r -> r.openRingBuffer(ring), -1,
                (r, cutShort, result) -> {
                    expect(!cutShort || r.handle == 0, "a failed open leaves handle 0");
                    expect(r.openRingBuffer(ring) == 0 && r.getHeadIndex() == head, "an open after it works");
                    expect(r.closeRingBuffer() == 0 && r.handle == 0, "closes");
                });
        // A failed open of a reader already open leaves the old one in use.
        failEach("Zerk32DataRbfReader.openRingBuffer (reopen)", () -> {
            Zerk32DataRbfReader r = new Zerk32DataRbfReader();
            expect(r.openRingBuffer(ring) == 0, "opens");
            return r;
        }, r -> r.openRingBuffer(ring), -1, (r, cutShort, result) -> {
            expect(r.getHeadIndex() == head, "the reader it holds still reads");
            expect(r.closeRingBuffer() == 0 && r.handle == 0, "closes");
            expect(r.getHeadIndex() == -1, "nothing open after close");
        });
        failEach("Zerk32DataRbfReader.newXBlock", () -> open, Zerk32DataRbfReader::newXBlock, 0, (r, cutShort, result) -> {
            if (cutShort) return;
            int b = (Integer) result;
            expect(r.extractXBlock(b, 0) && Arrays.equals(r.getSamplesOfThisXBlock(b), samples), "a new block works");
            r.freeXBlock(b);
        });
        expect(open.extractXBlock(block, 0), "block 0 is read");
        // freeXBlock and closeRingBuffer only take a handle out of its set.
        Set<String> apart = Set.of("getSamplesOfThisXBlock", "openRingBuffer", "newXBlock", "freeXBlock",
                "closeRingBuffer");
        // A record's builder takes blocks of the base library, which reports a
        // failed allocation as no block: a record missing the sections it could not get.
        Map<String, Object> failures = Map.of("extractXBlock", false, "readYFileHeader", ANY);
        sweepTheRest(Zerk32DataRbfReader.class, apart, () -> open, t -> block,
                m -> failures.getOrDefault(m, m.endsWith("OfThisXBlock") ? (Object) 0.0 : (Object) (-1L)),
                (r, cutShort, result) -> {
                    if (result instanceof Integer && (Integer) result != 0) new YFile((Integer) result).dispose();
                    expect(r.getHeadIndex() == head && r.extractXBlock(block, 0), "the reader still reads");
                });
        open.freeXBlock(block);
        expect(open.closeRingBuffer() == 0, "closes");
    }

    private static void yFile() {
        // A record address that is no block of the base library: checked by
        // asking the system, which allocates. A block of the reader is such memory.
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        int foreign = r.newXBlock();
        Supplier<YFile> peer = () -> new YFile(foreign);
        // Every accessor: a getter cut short gives null or 0.0, a setter writes nothing.
        for (Method m : accessors(YFile.class)) {
            Class<?> type = m.getReturnType();
            Object failure = type == double.class ? (Object) 0.0 : null;
            Object argument = m.getParameterCount() == 0 ? null : m.getParameterTypes()[0] == String.class ? "KRUC" : 1.5;
            failEach("YFile." + m.getName(), peer, y -> invoke(m, y, argument), failure, (y, cutShort, result) -> {
                expect(y.getStationName().isEmpty() && y.getLatitude() == 0.0, "no record: reads as empty, 0.0");
                if (!cutShort && type == String.class) expect("".equals(result), "no record: reads as empty");
            });
        }
        failEach("YFile.dispose", peer, y -> {
            y.dispose();
            return null;
        }, null, (y, cutShort, result) -> {
            if (cutShort) expect(y.handle == foreign, "a dispose cut short leaves the handle");
            y.dispose();
            expect(y.handle == 0, "a dispose after it clears the handle");
        });
        r.freeXBlock(foreign);
        YFile made = new YFile();
        made.setStationName("KRUC");
        expect(made.getStationName().equals("KRUC"), "a record of its own works");
        made.dispose();
    }

    /**
     * Every native method of cls but those tried apart, with arguments 0L,
     * true and argument(type) for the others, and the failure value of its name: those
     * that allocate are tried as failEach does, the others only listed.
     */
    private static <R> void sweepTheRest(Class<R> cls, Set<String> apart, Supplier<R> make,
            Function<Class<?>, Object> argument, Function<String, Object> failure, Check<R> done) {
        Method[] natives = Arrays.stream(cls.getDeclaredMethods())
                .filter(m -> Modifier.isNative(m.getModifiers()) && !apart.contains(m.getName()))
                .sorted(Comparator.comparing(Method::getName)).toArray(Method[]::new);
        for (Method m : natives) {
            m.setAccessible(true);
            Object[] arguments = Arrays.stream(m.getParameterTypes())
                    .map(t -> t == long.class ? (Object) 0L : t == boolean.class ? (Object) true : argument.apply(t))
                    .toArray();
            failEach(cls.getSimpleName() + "." + m.getName(), make, r -> invoke(m, r, arguments),
                    failure.apply(m.getName()), done, true);
        }
    }

    /** The native get and set methods of cls, by name. */
    private static Method[] accessors(Class<?> cls) {
        return Arrays.stream(cls.getDeclaredMethods())
                .filter(m -> Modifier.isNative(m.getModifiers()) && m.getName().matches("(get|set).*"))
                .sorted(Comparator.comparing(Method::getName)).toArray(Method[]::new);
    }

    private static Object invoke(Method m, Object self, Object... arguments) {
        try {
            return m.invoke(self, m.getParameterCount() == 0 ? new Object[0] : arguments);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(m.getName(), e);
        }
    }

    private static byte[] packet(int sequence) {
        int[] s = Seismogram.make(100, 60, 20, 1e5, sequence);
        byte[] p = RingFileImage.xblock(s, 0, s.length, s[0], 1.7e9 + sequence * 60.0, 100, new int[1]);
        p[0] = (byte) sequence;
        return p;
    }

    private static void wrapper(String store) {
        Supplier<RbfWrapper> fresh = RbfWrapper::new;
        Supplier<RbfWrapper> made = () -> {
            RbfWrapper w = new RbfWrapper();
            expect(w.createRingBuffer(store, 8, 4096, 2, 2, 3) == RS_OK, "the ring is made");
            return w;
        };
        Consumer<RbfWrapper> closes = w -> {
            int status = w.closeRingBuffer();
            expect(status == RS_OK && w.handle == 0, "closes: status " + status);
        };
        failEach("RbfWrapper.createRingBuffer", fresh, w -> w.createRingBuffer(store, 8, 4096, 2, 2, 3), STORE_FAILURE,
                (w, cutShort, result) -> {
                    if (cutShort) expect(w.handle == 0, "a failed create leaves handle 0");
                    else closes.accept(w);
                });
        made.get().closeRingBuffer();
        failEach("RbfWrapper.openRingBuffer", fresh, w -> w.openRingBuffer(store, 0), STORE_FAILURE, (w, cutShort, result) -> {
            if (cutShort) expect(w.handle == 0, "a failed open leaves handle 0");
            else closes.accept(w);
        });
        byte[] p = packet(1);
        failEach("RbfWrapper.addPacket", made, w -> w.addPacket(p), STORE_FAILURE, (w, cutShort, result) -> {
            int closed = w.closeRingBuffer();
            expect(w.handle == 0, "closed: status " + closed);
            expect(w.openRingBuffer(store, 0) == RS_OK, "reopens");
            int count = w.getPacketCount();
            expect(cutShort ? count <= 1 : count == 1, "holds what was added: " + count + ", close gave " + closed);
            closes.accept(w);
        });
        // The others on a ring of two packets, each on a ring of its own: those
        // that allocate get their failure value, then the ring closes cleanly.
        Supplier<RbfWrapper> filled = () -> {
            RbfWrapper w = made.get();
            expect(w.addPacket(p) == RS_OK && w.addPacket(packet(2)) == RS_OK, "two packets added");
            return w;
        };
        Set<String> apart = Set.of("createRingBuffer", "openRingBuffer", "closeRingBuffer", "addPacket",
                "newestSequence", "getNewestEntry", "getMaxEntry");
        sweepTheRest(RbfWrapper.class, apart, filled, t -> t == int.class ? (Object) 1 : packet(3), m -> WRAPPER_FAILURE.getOrDefault(m, STORE_FAILURE),
                (w, cutShort, result) -> {
                    if (result instanceof Integer && (Integer) result != 0 && !cutShort) {
                        new YFile((Integer) result).dispose();  // readYFileHeader's record
                    }
                    if (!cutShort) {
                        closes.accept(w);
                        return;
                    }
                    // A write cut short leaves the ring refusing writes: its close says so.
                    int status = w.closeRingBuffer();
                    expect(w.handle == 0 && (status == RS_OK || STORE_FAILURE.contains(status)), "closes: " + status);
                    expect(w.openRingBuffer(store, 0) == RS_OK && w.getPacketCount() >= 2, "reopens with its packets");
                    closes.accept(w);
                });
        RbfWrapper w = filled.get();
        int newest = w.getNewestEntry();
        int sequence = w.newestSequence();
        failEach("RbfWrapper.newestSequence", () -> w, RbfWrapper::newestSequence, -1,
                (x, cutShort, result) -> expect(x.newestSequence() == sequence, "reads again"));
        failEach("RbfWrapper.getNewestEntry", () -> w, RbfWrapper::getNewestEntry, 0,
                (x, cutShort, result) -> expect(x.getNewestEntry() == newest, "reads again"));
        failEach("RbfWrapper.getMaxEntry", () -> w, RbfWrapper::getMaxEntry, 0,
                (x, cutShort, result) -> expect(x.getMaxEntry() > 0, "reads again"));
        closes.accept(w);
    }

    /** The documents printer jobs are writing ($TMPDIR, which the test makes for this VM alone). */
    private static String[] spooled() {
        String[] names = new java.io.File(System.getenv("TMPDIR")).list((d, n) -> n.startsWith("vostrel-print-"));
        return names == null ? new String[0] : names;
    }

    private static long openFiles() {
        try (var s = Files.list(Path.of("/proc/self/fd"))) {
            return s.count();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    private static void watchdog() {
        ReceiverStates.makeHeartbeatEvent();
        ReceiverStates.makeEvent("KillProcess", true);  // set already: the wait ends at once
        long files = openFiles();
        failEach("Watchdog.open", Watchdog::new, w -> {
            w.open();
            return null;
        }, null, (w, cutShort, result) -> {
            if (cutShort) expect(w.hwdg == 0 && openFiles() == files, "a failed open keeps nothing open");
            else expect(w.hwdg != 0, "opens");
            w.close();
            expect(w.hwdg == 0 && !w.hitWatchdog() && openFiles() == files, "closes");
        });
        sweepTheRest(Watchdog.class, Set.of("open", "sendAlarm", "monitorKillEvent"), () -> {
            Watchdog w = new Watchdog();
            w.open();
            return w;
        }, t -> null, m -> false, (w, cutShort, result) -> {
            w.close();
            expect(w.hwdg == 0 && openFiles() == files, "closes");
        });
        Watchdog w = new Watchdog();
        failEach("Watchdog.sendAlarm", () -> w, x -> x.sendAlarm(1, 2), -1, (x, cutShort, result) -> { });
        failEach("Watchdog.monitorKillEvent", () -> w, Watchdog::monitorKillEvent, false,
                (x, cutShort, result) -> expect(x.monitorKillEvent(), "the set kill event is seen"));
    }

    private static void printerJob() {
        Supplier<PrinterJob> built = () -> {
            PrinterJob job = new PrinterJob();
            job.PrinterJobConstructor(false);
            expect(job.status == 0, "a printer job on the test printer");
            return job;
        };
        failEach("PrinterJob.PrinterJobConstructor", PrinterJob::new, job -> {
            job.PrinterJobConstructor(false);
            return null;
        }, null, (job, cutShort, result) -> {
            expect(job.status == (cutShort ? 1 : 0), "status " + job.status);
            job.end();
        });
        failEach("PrinterJob.startDoc", built, PrinterJob::startDoc, false, (job, cutShort, result) -> {
            if (cutShort) {
                expect(job.status == 1, "a failed start sets status 1");
                expect(job.startDoc() && job.status == 0, "a start after it works");
            }
            job.end();
        });
        failEach("PrinterJob.setFont", built, job -> job.setFont(12, true), 1, (job, cutShort, result) -> {
            expect(job.getHpixels() > 0 && job.restoreFont() == 0, "the job still works");
            job.end();
        });
        PrinterJob job = built.get();
        // Longer than a string keeps without a block of its own.
        String text = "Vostrel seismic acquisition";
        int width = job.stringWidth(text);
        expect(width > 0, "a string has a width");
        failEach("PrinterJob.stringWidth", () -> job, j -> j.stringWidth(text), 0,
                (j, cutShort, result) -> expect(j.stringWidth(text) == width, "measures again"));
        expect(job.startDoc() && job.startPage(), "a page is open");
        failEach("PrinterJob.drawString", () -> job, j -> {
            j.drawString(100, 100, text);
            return null;
        }, null, (j, cutShort, result) -> expect(j.getVpixels() > 0, "the job still works"));
        job.end();
        // A document named by its first text: ending it (end does) allocates
        // the title; the device goes all the same, with its spooled file.
        Supplier<PrinterJob> named = () -> {
            PrinterJob j = built.get();
            expect(j.startDoc() && j.startPage(), "a page is open");
            j.drawString(100, 100, text);
            return j;
        };
        failEach("PrinterJob.endDoc (a named document)", named, PrinterJob::endDoc, false, (j, cutShort, result) -> {
            if (cutShort) expect(j.endDoc(), "an end after it prints the document");
            j.end();
            expect(spooled().length == 0, "no document left behind: " + Arrays.toString(spooled()));
        });
        failEach("PrinterJob.end (a named document open)", named, j -> {
            j.end();
            return null;
        }, null, (j, cutShort, result) -> {
            expect(j.pdlgHandle == 0 && j.pdcHandle == 0 && j.docInfoHandle == 0 && j.oldFontHandle == 0
                    && j.currentFontHandle == 0, "every field cleared");
            expect(spooled().length == 0, "no document left behind: " + Arrays.toString(spooled()));
        });
        Set<String> apart = Set.of("PrinterJobConstructor", "startDoc", "setFont", "stringWidth", "drawString",
                "finalize", "end", "endDoc");
        Map<String, Object> failures = Map.of("endDoc", false, "startPage", false, "endPage", false, "end", "");
        sweepTheRest(PrinterJob.class, apart, () -> {
            PrinterJob j = built.get();
            expect(j.startDoc() && j.startPage(), "a page is open");
            return j;
        }, t -> t == int.class ? (Object) 100 : text, m -> failures.getOrDefault(m, 0), (j, cutShort, result) -> j.end());
    }
}
