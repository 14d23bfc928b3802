package vostrel.demo;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.Arrays;
import java.util.List;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * The main job: records a synthetic seismogram into a ring buffer file, then
 * reads it back through the native reader and shows what a person inspecting
 * the file wants to see.
 */
public final class Demo {
    static final double RATE = 100.0;
    static final double START = 1_766_000_000.0;  // 2025-12-17 19:33:20 UTC

    private Demo() {}

    public static void main(String[] args) throws IOException {
        Path out = Paths.get(args.length > 0 ? args[0] : "demo-out");
        Files.createDirectories(out);
        Path file = out.resolve("demo.rbf");

        System.out.println("== Recording");
        int[] samples = Seismogram.make(RATE, 4 * 3600, 2 * 3600, 2.0e6, 2026);
        RingFileImage ring = new RingFileImage(1023).appendSeismogram(samples, START, RATE);
        ring.header().putInt(128, (int) START);
        ring.save(file);
        System.out.printf("%d samples (%.0f minutes at %.0f Hz) in %d Steim-1 blocks: %s%n", samples.length,
                samples.length / RATE / 60, RATE, ring.blocks().size(), file);

        System.out.println();
        System.out.println("== Reading " + file);
        Reader.Summary s = new Reader(file).readAll(samples);
        System.out.println();
        s.print();
        if (s.mismatches > 0) {
            System.out.println("FAILED: " + s.mismatches + " blocks differ from what was recorded");
            System.exit(1);
        }

        System.out.println();
        System.out.println("== Showing");
        List<Trace> traces = List.of(new Trace("HHZ", START, RATE, samples));
        String title = "KRUC HHZ, " + utc(START).substring(0, 10);
        Path png = out.resolve("seismogram.png");
        Plot.png(traces, title, png);
        System.out.println("Picture: " + png);
        String why = Print.page(traces, title, utc(START) + " .. " + utc(START + samples.length / RATE));
        String where = System.getenv("DEMO_PRINT_OUTPUT");
        System.out.println(why == null ? "Printed one page on the default printer" + (where != null ? ": " + where : "")
                : "Not printed: " + why);
    }

    /** Reads a ring buffer file block by block through Zerk32DataRbfReader. */
    static final class Reader {
        private final Path file;

        Reader(Path file) {
            this.file = file;
        }

        static final class Summary {
            long blocks, decoded, mismatches;
            int min = Integer.MAX_VALUE, max = Integer.MIN_VALUE;
            double firstTime, lastTime;

            void print() {
                System.out.printf("Summary: %d blocks, %d samples decoded, min %d, max %d counts, %s .. %s%n", blocks,
                        decoded, min, max, utc(firstTime), utc(lastTime));
                System.out.println(mismatches == 0 ? "Every block decodes to exactly what was recorded."
                        : mismatches + " blocks differ from what was recorded.");
            }
        }

        Summary readAll(int[] recorded) {
            Zerk32DataRbfReader r = new Zerk32DataRbfReader();
            if (r.openRingBuffer(file.toString()) != 0) throw new IllegalStateException("cannot open " + file);
            Summary s = new Summary();
            int block = r.newXBlock();
            try {
                long start = r.getStartTime(), end = r.getEndTime();
                long tail = r.getTailIndex(), head = r.getHeadIndex();
                System.out.printf("File header: start %d (%s), end %d (%s)%n", start, utc(start), end, utc(end));
                System.out.printf("Info record: tail %d, head %d, highest index %d%n", tail, head, r.getMaxIndex());
                System.out.println();
                System.out.printf("%6s  %-24s %-24s %6s %5s  %s%n", "block", "start (UTC)", "end (UTC)", "count",
                        "rate", "first samples");
                long count = head - tail + 1;
                int at = 0;
                for (long i = tail; i <= head; i++) {
                    if (!r.extractXBlock(block, i)) throw new IllegalStateException("cannot extract block " + i);
                    int[] x = r.getSamplesOfThisXBlock(block);
                    double t0 = r.getStartTimeOfThisXBlock(block), t1 = r.getEndTimeOfThisXBlock(block);
                    if (i - tail < 8 || head - i < 4) {
                        System.out.printf("%6d  %-24s %-24s %6.0f %5.0f  %s%n", i, utc(t0), utc(t1),
                                r.getNumberOfSamplesOfThisXBlock(block), r.getSampleRateOfThisXBlock(block),
                                Arrays.toString(Arrays.copyOf(x, 4)).replace("]", ", ...]"));
                    } else if (i - tail == 8) {
                        System.out.printf("%6s  ... %d more blocks ...%n", "", count - 12);
                    }
                    if (!Arrays.equals(x, Arrays.copyOfRange(recorded, at, at + x.length))) s.mismatches++;
                    for (int v : x) {
                        s.min = Math.min(s.min, v);
                        s.max = Math.max(s.max, v);
                    }
                    if (i == tail) s.firstTime = t0;
                    s.lastTime = t1;
                    at += x.length;
                    s.blocks++;
                    s.decoded += x.length;
                    progress(i - tail + 1, count);
                }
            } finally {
                r.freeXBlock(block);
                r.closeRingBuffer();
            }
            return s;
        }
    }

    static void progress(long done, long total) {
        if (System.console() == null) return;
        int width = 40, filled = (int) (width * done / total);
        System.err.printf("\r[%s%s] %d/%d", "#".repeat(filled), " ".repeat(width - filled), done, total);
        if (done == total) System.err.print("\r" + " ".repeat(width + 24) + "\r");
    }

    static String utc(double seconds) {
        long ms = Math.round(seconds * 1000);
        return Instant.ofEpochMilli(ms).toString();
    }
}
