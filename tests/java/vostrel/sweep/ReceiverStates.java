package vostrel.sweep;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;
import vostrel.acq.RbfWrapper;
import vostrel.acq.YFile;
import vostrel.acq.Watchdog;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.sys.PrinterJob;
import vostrel.testsupport.WatchdogPlace;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * The receiver states of the sweep, by class: "fresh" (every handle field 0),
 * "open" (opened or built), "closed" (opened or built, then closed or
 * disposed), "stale" (the handles of an object already freed put back into
 * its fields) and "garbage" (handle fields holding made-up values, or the
 * live handles of another kind of object). "noprinter" is a printer job whose
 * constructor found no printer.
 */
final class ReceiverStates {
    private ReceiverStates() {}

    /** Methods the sweep must not call: they block, or act on the machine. */
    private static final Set<String> EXCLUDED = Set.of(
            "vostrel.acq.Watchdog.monitorKillEvent",   // waits for the kill event by design
            "vostrel.sys.KelSystem.setSystemClock");   // would set this machine's clock

    static boolean excluded(Method m) {
        String name = m.getDeclaringClass().getName() + "." + m.getName();
        // The constructor prints only where a CUPS of the tests' own is the server.
        if (name.equals("vostrel.sys.PrinterJob.PrinterJobConstructor")) return !onTestCups();
        return EXCLUDED.contains(name);
    }

    /** Made-up handle values: small, a page, a negative one near the top of memory. */
    private static final int[] MADE_UP = {1, 0x10000, -4096, 3};

    static Supplier<Object> of(Class<?> cls, String state) throws Exception {
        switch (state) {
            case "fresh":
                return () -> newInstance(cls);
            case "open":
                return () -> {
                    Object o = newInstance(cls);
                    open(o);
                    return o;
                };
            case "closed":
                return () -> {
                    Object o = newInstance(cls);
                    open(o);
                    close(o);
                    return o;
                };
            case "stale":
                return () -> {
                    Object o = newInstance(cls);
                    open(o);
                    int[] handles = handles(o);
                    close(o);
                    setHandles(o, handles);
                    return o;
                };
            case "garbage": {
                AtomicInteger round = new AtomicInteger();
                return () -> garbage(newInstance(cls), round.getAndIncrement());
            }
            case "noprinter":
                return () -> {
                    PrinterJob job = new PrinterJob();
                    job.PrinterJobConstructor(false);
                    if (job.status != -1) throw new IllegalStateException("a printer was found: " + job.status);
                    return job;
                };
            default:
                throw new IllegalArgumentException(state);
        }
    }

    /**
     * Round r of made-up handles: every handle field the same made-up value,
     * or (every fifth round) the live handles of another kind of object,
     * rotated through the fields so each lands where another kind belongs.
     */
    private static Object garbage(Object o, int r) {
        int[] values;
        if (r % 5 == 4) {
            Object donor = newInstance(o.getClass());
            open(donor);
            int[] live = handles(donor);
            values = new int[live.length];
            for (int i = 0; i < live.length; i++) values[i] = live[(i + 1) % live.length];
        } else {
            values = new int[handles(o).length];
            Arrays.fill(values, MADE_UP[r % 5 % MADE_UP.length]);
        }
        setHandles(o, values);
        return o;
    }

    private static Path ringFile;

    static synchronized Path ringFile() {
        if (ringFile == null) {
            try {
                Path dir = Files.createTempDirectory("sweep");
                dir.toFile().deleteOnExit();
                int[] s = Seismogram.make(100, 60, 20, 1e5, 3);
                ringFile = new RingFileImage(1023).appendSeismogram(s, 1.7e9, 100).save(dir.resolve("ring.rbf"));
                ringFile.toFile().deleteOnExit();
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }
        return ringFile;
    }

    private static boolean onTestCups() {
        return System.getenv("CUPS_SERVER") != null && System.getenv("VOSTREL_PDF_DIR") != null;
    }

    private static boolean heartbeatMade;

    /**
     * The heartbeat event of this process as the watchdog makes it on Linux:
     * a private file in the per-user folder, removed when the sweep ends.
     */
    static synchronized void makeHeartbeatEvent() {
        if (heartbeatMade) return;
        makeEvent("Wdog", false);
        heartbeatMade = true;
    }

    /**
     * The event name.pid of this process as the watchdog makes it on Linux,
     * set or not, removed when the VM ends.
     */
    static void makeEvent(String name, boolean set) {
        try {
            Path dir = WatchdogPlace.folder();
            if (!Files.isDirectory(dir)) {
                Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            }
            Path event = dir.resolve(name + "." + ProcessHandle.current().pid());
            Files.deleteIfExists(event);
            Files.createFile(event, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
            if (set) Files.write(event, new byte[] {1});
            event.toFile().deleteOnExit();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Brings o into its open (or built) state. */
    private static void open(Object o) {
        if (o instanceof Zerk32DataRbfReader) {
            ((Zerk32DataRbfReader) o).openRingBuffer(ringFile().toString());
        } else if (o instanceof YFile) {
            ((YFile) o).YFileConstructor();
        } else if (o instanceof RbfWrapper) {
            ((RbfWrapper) o).createRingBuffer(ringFile().resolveSibling("store.rbf").toString(), 8, 4096, 2, 2, 3);
        } else if (o instanceof PrinterJob) {
            if (!onTestCups()) throw new IllegalStateException("a printer job is built only on the test CUPS");
            PrinterJob job = (PrinterJob) o;
            job.PrinterJobConstructor(false);
            if (job.status != 0) throw new IllegalStateException("no test printer: status " + job.status);
        } else if (o instanceof Watchdog) {
            makeHeartbeatEvent();
            Watchdog w = (Watchdog) o;
            w.open();
            if (w.hwdg == 0) throw new IllegalStateException("the heartbeat event did not open");
        } else {
            throw new IllegalArgumentException("no open state for " + o.getClass());
        }
    }

    private static void close(Object o) {
        if (o instanceof Zerk32DataRbfReader) {
            ((Zerk32DataRbfReader) o).closeRingBuffer();
        } else if (o instanceof YFile) {
            ((YFile) o).dispose();
        } else if (o instanceof RbfWrapper) {
            ((RbfWrapper) o).closeRingBuffer();
        } else if (o instanceof PrinterJob) {
            ((PrinterJob) o).end();
        } else if (o instanceof Watchdog) {
            ((Watchdog) o).close();
        }
    }

    private static Object newInstance(Class<?> cls) {
        if (cls == YFile.class) return new YFile(0);  // no record yet
        try {
            return cls.getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The object's handle fields: its int fields other than status. */
    private static Field[] handleFields(Object o) {
        return Arrays.stream(o.getClass().getDeclaredFields())
                .filter(f -> f.getType() == int.class && !f.getName().equals("status"))
                .toArray(Field[]::new);
    }

    private static int[] handles(Object o) {
        Field[] f = handleFields(o);
        int[] v = new int[f.length];
        try {
            for (int i = 0; i < f.length; i++) {
                f[i].setAccessible(true);
                v[i] = f[i].getInt(o);
            }
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
        return v;
    }

    private static void setHandles(Object o, int[] v) {
        Field[] f = handleFields(o);
        try {
            for (int i = 0; i < f.length; i++) {
                f[i].setAccessible(true);
                f[i].setInt(o, v[i]);
            }
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }
}
