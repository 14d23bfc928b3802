package vostrel.demo;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import vostrel.tools.Seismogram;

/**
 * The main job: records a three-component seismogram into ring buffer files
 * through RbfWrapper (with the watchdog's heartbeat), reads them back through
 * Zerk32DataRbfReader and YFile, and shows the result as a picture and a
 * printed page.
 */
public final class Demo {
    static final String STATION = "KRUC";
    static final String NETWORK = "CZ";
    static final String LOCATION = "00";
    static final double RATE = 100.0;
    static final double START = 1_766_000_000.0;  // 2025-12-17 19:33:20 UTC
    static final double SECONDS = 600;
    static final double P_ARRIVAL = 300;
    static final String TITLE = "Station KRUC (CZ), three components";
    static final int RING_CAPACITY = 16;  // packets per ring: small enough to wrap

    private Demo() {}

    public static void main(String[] args) throws Exception {
        Path out = Paths.get(args.length > 0 ? args[0] : "demo-out");
        Files.createDirectories(out);
        String bin = System.getProperty("vostrel.bin.dir");

        System.out.println("== Recording");
        List<Trace> recorded = new ArrayList<>();
        String[] channels = {"HHZ", "HHN", "HHE"};
        // P is strongest on the vertical, S on the horizontals.
        double[] pPeaks = {6.0e5, 2.0e5, 1.5e5}, sPeaks = {7.0e5, 2.0e6, 1.6e6};
        for (int k = 0; k < channels.length; k++) {
            recorded.add(new Trace(channels[k], START, RATE,
                    Seismogram.make(RATE, SECONDS, P_ARRIVAL, pPeaks[k], sPeaks[k], 2026 + k)));
        }
        System.out.printf("%s: %d components, %.0f minutes at %.0f Hz, a local event at %s%n", STATION,
                channels.length, SECONDS / 60, RATE, utc(START + P_ARRIVAL));
        DemoWatchdog watchdog = DemoWatchdog.start(bin == null ? null : Paths.get(bin));
        List<Recorder.Stored> stored;
        try {
            stored = Recorder.record(recorded, STATION, NETWORK, out, RING_CAPACITY, watchdog);
            watchdog.settle();
        } finally {
            watchdog.close();
        }
        for (Recorder.Stored s : stored) {
            System.out.printf("%s: %d packets recorded into a ring of %d%n", s.file, s.packets.size(), RING_CAPACITY);
        }
        System.out.println("Watchdog: " + watchdog.report());

        System.out.println();
        System.out.println("== Reading");
        List<Trace> read = new ArrayList<>();
        long mismatches = 0;
        for (Recorder.Stored s : stored) {
            ReadBack rb = ReadBack.read(s);
            rb.print(s.file.getFileName().toString());
            System.out.println("  " + ReadBack.stateOfHealth(s));
            read.add(rb.trace);
            mismatches += rb.mismatches;
        }
        if (mismatches > 0) {
            System.out.println("FAILED: " + mismatches + " blocks differ from what was recorded");
            System.exit(1);
        }

        System.out.println();
        System.out.println("== Showing");
        Trace z = read.get(0);
        String subtitle = utc(z.start) + " .. " + utc(z.end()) + ", as read back from the ring buffer files";
        Path png = out.resolve("seismogram.png");
        Plot.png(read, TITLE, subtitle, png);
        System.out.println("Picture: " + png);
        String why = Print.page(read, TITLE, subtitle);
        String where = System.getenv("DEMO_PRINT_OUTPUT");
        System.out.println(why == null
                ? "Printed one page on the default printer" + (where != null ? " (" + where + ")" : "")
                : "Not printed: " + why);
    }

    static void note(String line) {
        clearProgress();
        System.out.println(line);
    }

    private static boolean progressShown;

    /** A progress bar on the terminal (standard error), when there is one. */
    static void progress(String what, long done, long total) {
        if (System.console() == null) return;
        int width = 40, filled = (int) (width * done / total);
        System.err.printf("\r%s [%s%s] %d/%d", what, "#".repeat(filled), " ".repeat(width - filled), done, total);
        progressShown = true;
        if (done == total) clearProgress();
    }

    private static void clearProgress() {
        if (!progressShown) return;
        System.err.print("\r" + " ".repeat(70) + "\r");
        progressShown = false;
    }

    static String utc(double seconds) {
        return Instant.ofEpochMilli(Math.round(seconds * 1000)).toString();
    }

}
