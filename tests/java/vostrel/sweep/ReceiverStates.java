package vostrel.sweep;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Set;
import java.util.function.Supplier;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * The receiver states of the sweep, by class: "fresh" (every handle field 0),
 * "closed" (opened or built, then closed or disposed) and "stale" (a handle
 * of an object already freed put back into the field).
 */
final class ReceiverStates {
    private ReceiverStates() {}

    /** Methods the sweep must not call: they block, or act on the machine. */
    private static final Set<String> EXCLUDED = Set.of(
            "vostrel.acq.Watchdog.monitorKillEvent",   // waits for the kill event by design
            "vostrel.sys.KelSystem.setSystemClock",    // would set this machine's clock
            "vostrel.sys.PrinterJob.PrinterJobConstructor");  // would print on the machine's printer

    static boolean excluded(Method m) {
        return EXCLUDED.contains(m.getDeclaringClass().getName() + "." + m.getName());
    }

    static Supplier<Object> of(Class<?> cls, String state) throws Exception {
        switch (state) {
            case "fresh":
                return () -> newInstance(cls);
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
            default:
                throw new IllegalArgumentException(state);
        }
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

    /** Brings o into its open (or built) state. */
    private static void open(Object o) {
        if (o instanceof Zerk32DataRbfReader) {
            ((Zerk32DataRbfReader) o).openRingBuffer(ringFile().toString());
        } else {
            throw new IllegalArgumentException("no open state for " + o.getClass());
        }
    }

    private static void close(Object o) {
        if (o instanceof Zerk32DataRbfReader) {
            ((Zerk32DataRbfReader) o).closeRingBuffer();
        }
    }

    private static Object newInstance(Class<?> cls) {
        try {
            return cls.getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Values of the object's int fields (its native handles and status), in declaration order. */
    private static int[] handles(Object o) {
        Field[] f = o.getClass().getDeclaredFields();
        int[] v = new int[f.length];
        try {
            for (int i = 0; i < f.length; i++) {
                if (f[i].getType() == int.class) {
                    f[i].setAccessible(true);
                    v[i] = f[i].getInt(o);
                }
            }
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
        return v;
    }

    private static void setHandles(Object o, int[] v) {
        Field[] f = o.getClass().getDeclaredFields();
        try {
            for (int i = 0; i < f.length; i++) {
                if (f[i].getType() == int.class) f[i].setInt(o, v[i]);
            }
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }
}
