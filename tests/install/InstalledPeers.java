package vostrel.install;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import vostrel.acq.RbfWrapper;
import vostrel.acq.YFile;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * An application's view of an installed package: the stand-in classes from
 * the installed jar, the libraries from the installed folder. Records a ring
 * through RbfWrapper, reads it back through Zerk32DataRbfReader, describes it
 * through YFile, then checks where every library of the package was loaded
 * from: the JNI libraries from JNI_DIR, the C libraries (by their SONAME
 * links) from LIBRARY_DIR. Usage: InstalledPeers JAR JNI_DIR LIBRARY_DIR
 * WORK_DIR; exit status 0 when all holds.
 */
public final class InstalledPeers {
    private static final List<String> PEERS = List.of("vostrel.acq.RbfWrapper", "vostrel.acq.Watchdog",
            "vostrel.acq.YFile", "vostrel.acq.Zerk32DataRbfReader", "vostrel.sys.KelSystem", "vostrel.sys.PrinterJob");
    private static final List<String> JNI_LIBRARIES = List.of("ringreader", "acqbridge", "hostservices");
    private static final List<String> C_LIBRARIES = List.of("ringstore", "basert");
    private static final double RATE = 100.0;
    private static final double START = 1_700_000_000.0;
    private static final List<String> failures = new ArrayList<>();

    private static void check(boolean ok, String what) {
        if (!ok) failures.add(what);
    }

    public static void main(String[] args) throws Exception {
        Path jar = Paths.get(args[0]).toRealPath();
        Path jniDir = Paths.get(args[1]).toRealPath();
        Path libDir = Paths.get(args[2]).toRealPath();
        Path ring = Paths.get(args[3]).resolve("installed.rbf");

        // Initialising a peer loads its library (hostservices is only loaded:
        // its functions set the clock or print).
        for (String peer : PEERS) {
            Class<?> c = Class.forName(peer, true, InstalledPeers.class.getClassLoader());
            Path from = Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toRealPath();
            check(from.equals(jar), peer + " comes from " + from + ", not from " + jar);
        }
        recordAndReadBack(ring.toString());
        Map<String, Path> expected = new TreeMap<>();
        for (String lib : JNI_LIBRARIES) expected.put(lib, jniDir.resolve("lib" + lib + ".so"));
        for (String lib : C_LIBRARIES) expected.put(lib, libDir.resolve("lib" + lib + ".so.0").toRealPath());
        checkLoadedFrom(expected);

        for (String f : failures) System.err.println("FAIL: " + f);
        if (!failures.isEmpty()) System.exit(1);
        System.out.println("installed peers: " + expected.size() + " libraries from " + jniDir + " and " + libDir
                + ", classes from " + jar);
    }

    private static void recordAndReadBack(String path) {
        int[] signal = Seismogram.make(RATE, 120.0, 20.0, 2.0e6, 7);
        List<int[]> stored = new ArrayList<>();
        RbfWrapper w = new RbfWrapper();
        check(w.createRingBuffer(path, 64, 4096, 1, 1, 2) == 0, "createRingBuffer");
        int done = 0;
        int[] used = new int[1];
        while (done < signal.length) {
            byte[] p = RingFileImage.xblock(signal, done, signal.length, done == 0 ? signal[0] : signal[done - 1],
                    START + done / RATE, RATE, used);
            check(w.addPacket(p) == 0, "addPacket " + stored.size());
            stored.add(Arrays.copyOfRange(signal, done, done + used[0]));
            done += used[0];
        }
        check(w.getPacketCount() == stored.size(), "packet count " + w.getPacketCount() + ", stored " + stored.size());
        // A calibration record describes the sensor in the ring's Y-file header.
        ByteBuffer cal = ByteBuffer.allocate(128).order(ByteOrder.LITTLE_ENDIAN);
        cal.putInt(0, (int) START).putFloat(4, 1.5e9f).putFloat(8, 1f);
        cal.put(28, "STS-2".getBytes(StandardCharsets.US_ASCII));
        check(w.addSohCal(cal.array()) == 0, "addSohCal");
        YFile y = new YFile(w.readYFileHeader());
        check(y.handle != 0, "readYFileHeader");
        if (y.handle != 0) {
            check("STS-2".equals(y.getSensorType()), "Y-file sensor type " + y.getSensorType());
            check(Math.abs(y.getSensitivity() - 1.5e9) < 1e3, "Y-file sensitivity " + y.getSensitivity());
            y.dispose();
        }
        check(w.closeRingBuffer() == 0, "closeRingBuffer");

        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        check(r.openRingBuffer(path) == 0, "reader openRingBuffer");
        int block = r.newXBlock();
        for (int i = 0; i < stored.size(); i++) {
            check(r.extractXBlock(block, r.getTailIndex() + i), "extractXBlock " + i);
            check(Arrays.equals(stored.get(i), r.getSamplesOfThisXBlock(block)), "samples of block " + i);
        }
        r.freeXBlock(block);
        r.closeRingBuffer();
    }

    /** Every library of the package is mapped into this process, and only from where it is installed. */
    private static void checkLoadedFrom(Map<String, Path> expected) throws IOException {
        TreeMap<String, Set<Path>> mapped = new TreeMap<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash < 0) continue;
            Path file = Paths.get(line.substring(slash));
            String name = file.getFileName().toString();
            for (String lib : expected.keySet())
                if (name.equals("lib" + lib + ".so") || name.startsWith("lib" + lib + ".so."))
                    mapped.computeIfAbsent(lib, k -> new TreeSet<>()).add(file.toRealPath());
        }
        for (Map.Entry<String, Path> e : expected.entrySet()) {
            Set<Path> from = mapped.getOrDefault(e.getKey(), Set.of());
            check(from.equals(Set.of(e.getValue())), "lib" + e.getKey() + " mapped from " + from + ", not " + e.getValue());
        }
    }
}
