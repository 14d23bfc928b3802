package vostrel.demo;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;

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
    static final String[] CHANNELS = {"HHZ", "HHN", "HHE"};
    static final double RATE = 100.0;
    static final double START = 1_766_000_000.0;  // 2025-12-17 19:33:20 UTC
    static final double SECONDS = 600;
    /** The event of the seismogram: five minutes into it, 45 km away to the east-north-east. */
    static final Synthetic.Quake EVENT = new Synthetic.Quake(START + 300, 3.0, 45, 65);
    static final String TITLE = "Station KRUC (CZ), three components";
    static final int RING_CAPACITY = 16;  // packets per ring: small enough to wrap
    static final long SEED = 2026;

    /** The day plot's record: six hours of the vertical at 20 Hz around the event, with its neighbours. */
    static final String DAY_CHANNEL = "BHZ";
    static final double DAY_RATE = 20.0;
    static final double DAY_START = 1_765_987_200.0;  // 2025-12-17 16:00:00 UTC
    static final double DAY_SECONDS = 6 * 3600;
    static final int DAY_RING_CAPACITY = 512;  // the whole record
    static final int DAY_MINUTES_PER_LINE = 15;
    static final String DAY_TITLE = "Station KRUC (CZ), day plot of the vertical";
    static final List<Synthetic.Quake> DAY_QUAKES = List.of(
            new Synthetic.Quake(DAY_START + 2467, 2.1, 28, 200),
            new Synthetic.Quake(DAY_START + 4965, 1.7, 15, 320),
            new Synthetic.Quake(DAY_START + 7530, 2.6, 85, 110),
            EVENT,
            new Synthetic.Quake(EVENT.origin() + 2030, 2.0, 45, 65),
            new Synthetic.Quake(DAY_START + 17860, 2.3, 110, 250),
            new Synthetic.Quake(EVENT.origin() + 6765, 1.6, 45, 65));

    private Demo() {}

    public static void main(String[] args) throws Exception {
        Path out = Paths.get(args.length > 0 ? args[0] : "demo-out");
        Chart.Scale scale = List.of(args).contains("--shared-scale") ? Chart.Scale.SHARED : Chart.Scale.OWN;
        Files.createDirectories(out);
        String bin = System.getProperty("vostrel.bin.dir");

        System.out.println("== Recording");
        List<Trace> recorded = new ArrayList<>();
        int[][] hh = Synthetic.record(START, SECONDS, RATE, List.of(EVENT), 3, SEED);
        for (int k = 0; k < CHANNELS.length; k++) recorded.add(new Trace(CHANNELS[k], START, RATE, hh[k]));
        recorded.add(new Trace(DAY_CHANNEL, DAY_START, DAY_RATE,
                Synthetic.record(DAY_START, DAY_SECONDS, DAY_RATE, DAY_QUAKES, 1, SEED + 1)[0]));
        int[] capacities = {RING_CAPACITY, RING_CAPACITY, RING_CAPACITY, DAY_RING_CAPACITY};
        System.out.printf("%s: %d components, %.0f minutes at %.0f Hz, a local event of ML %.1f at %.0f km,"
                + " origin %s%n", STATION, CHANNELS.length, SECONDS / 60, RATE, EVENT.magnitude(),
                EVENT.distanceKm(), utc(EVENT.origin()));
        System.out.printf("%s: %.0f hours of the vertical at %.0f Hz for the day plot, %d local events%n",
                STATION, DAY_SECONDS / 3600, DAY_RATE, DAY_QUAKES.size());
        DemoWatchdog watchdog = DemoWatchdog.start(bin == null ? null : Paths.get(bin));
        List<Recorder.Stored> stored;
        try {
            stored = Recorder.record(recorded, STATION, NETWORK, out, capacities, watchdog);
            watchdog.settle();
        } finally {
            watchdog.close();
        }
        for (int k = 0; k < stored.size(); k++) {
            Recorder.Stored s = stored.get(k);
            System.out.printf("%s: %d packets recorded into a ring of %d%n", s.file, s.packets.size(), capacities[k]);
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
        List<Trace> components = read.subList(0, CHANNELS.length);
        Chart.Figure seismogram = new Chart.Figure(TITLE, notes(recorded.get(0), components.get(0), scale),
                components, List.of(new Chart.Mark(EVENT.origin(), "origin")), scale);
        DayPlot.Figure day = new DayPlot.Figure(DAY_TITLE, read.get(CHANNELS.length), DAY_MINUTES_PER_LINE);
        Path png = out.resolve("seismogram.png"), dayPng = out.resolve("dayplot.png");
        Plot.png(c -> Chart.draw(c, seismogram), png);
        Plot.png(c -> DayPlot.draw(c, day), dayPng);
        System.out.println("Pictures: " + png + ", " + dayPng);
        String why = Print.pages(c -> Chart.draw(c, seismogram), c -> DayPlot.draw(c, day));
        String where = System.getenv("DEMO_PRINT_OUTPUT");
        System.out.println(why == null
                ? "Printed two pages on the default printer, job \"" + TITLE + "\""
                        + (where != null ? " (" + where + ")" : "")
                : "Not printed: " + why);
    }

    /** What the chart says of its data: what was recorded, what the ring holds of it, and the event. */
    static List<String> notes(Trace recorded, Trace held, Chart.Scale scale) {
        String span = String.format("Recorded %s to %s UTC, %s at %.0f Hz.", dateTime(recorded.start),
                time(recorded.start + recorded.samples.length / recorded.rate),
                duration(recorded.samples.length / recorded.rate), recorded.rate);
        boolean wrapped = held.start > recorded.start;
        String kept = wrapped
                ? String.format("The rings wrapped and hold the newest %s of it, %s to %s UTC, shown here.",
                        duration(held.samples.length / held.rate), time(held.start), time(held.end()))
                : "The rings hold all of it, shown here.";
        String event = String.format("Synthetic ML %.1f at %.0f km, origin %s UTC: P %.1f s and S %.1f s later. %s.",
                EVENT.magnitude(), EVENT.distanceKm(), time(EVENT.origin()), EVENT.pTravel(), EVENT.sTravel(),
                scale == Chart.Scale.OWN ? "Each trace to its own scale" : "One scale for all traces");
        return List.of(span, kept, event);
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

    private static final DateTimeFormatter DATE_TIME =
            DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss").withZone(ZoneOffset.UTC);
    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("HH:mm:ss.SSS").withZone(ZoneOffset.UTC);

    static String dateTime(double seconds) {
        return DATE_TIME.format(Instant.ofEpochMilli(Math.round(seconds * 1000)));
    }

    /** The time of day to the millisecond, without trailing zeros of the fraction. */
    static String time(double seconds) {
        return TIME.format(Instant.ofEpochMilli(Math.round(seconds * 1000))).replaceAll("\\.?0+$", "");
    }

    static String duration(double seconds) {
        long tenths = Math.round(seconds * 10);
        String s = tenths % 10 == 0 ? String.valueOf(tenths / 10 % 60) : String.format("%.1f", tenths % 600 / 10.0);
        return tenths >= 600 ? tenths / 600 + " min " + s + " s" : s + " s";
    }

}
