package vostrel.demo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.testsupport.ChildJvm;
import vostrel.testsupport.Signals;

/** The main job end to end, in a child JVM: it records, reads back, plots, prints and reports. */
class DemoTest {
    static final String[] CHANNELS = Demo.CHANNELS;
    @TempDir static Path dir;
    static ChildJvm demo;
    static long started;

    @BeforeAll
    static void runDemo() throws Exception {
        started = System.currentTimeMillis();
        demo = ChildJvm.run(120, Demo.class, dir.toString());
    }

    @Test
    void recordsReadsAndShows() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        String out = demo.stdout;
        for (String channel : CHANNELS) {
            Path ring = dir.resolve("KRUC_" + channel + ".rbf");
            assertTrue(Files.exists(ring), channel);
            // The ring wrapped: it holds its capacity, and the reader accepts it.
            Zerk32DataRbfReader r = new Zerk32DataRbfReader();
            assertEquals(0, r.openRingBuffer(ring.toString()));
            assertEquals(Demo.RING_CAPACITY - 1, r.getMaxIndex());
            assertEquals((r.getHeadIndex() + 1) % Demo.RING_CAPACITY, r.getTailIndex());
            r.closeRingBuffer();
            assertTrue(out.contains("ring KRUC_" + channel + ".rbf wrapped"), out);
        }
        // The day plot's ring holds all its record, from the first packet on.
        Zerk32DataRbfReader day = new Zerk32DataRbfReader();
        assertEquals(0, day.openRingBuffer(dir.resolve("KRUC_" + Demo.DAY_CHANNEL + ".rbf").toString()));
        assertEquals(0, day.getTailIndex());
        day.closeRingBuffer();
        assertFalse(out.contains("ring KRUC_" + Demo.DAY_CHANNEL + ".rbf wrapped"), out);
        Read dayRead = read(Demo.DAY_CHANNEL);
        assertEquals(Demo.DAY_START, dayRead.start());
        assertEquals(Math.round(Demo.DAY_SECONDS * Demo.DAY_RATE), dayRead.samples().length);
        for (String channel : List.of("HHZ", "HHN", "HHE", Demo.DAY_CHANNEL)) {
            assertTrue(out.contains("station KRUC 00" + channel + ", network CZ"), out);
        }
        assertEquals(4, count(out, "every block decodes to exactly what was recorded"), out);
        assertEquals(4, count(out, "SOH channels: battery voltage [V], GPS satellites, digitizer temperature [C]"), out);
        Matcher watchdog = Pattern.compile("simulator saw (\\d+) heartbeats and (\\d+) alarms").matcher(out);
        assertTrue(watchdog.find(), out);
        assertTrue(Integer.parseInt(watchdog.group(1)) > 0, out);
        assertEquals(3, Integer.parseInt(watchdog.group(2)), out);
        for (String png : List.of("seismogram.png", "dayplot.png")) {
            assertEquals(1600, ImageIO.read(dir.resolve(png).toFile()).getWidth(), png);
        }
        assertTrue(out.contains("Printed two pages on the default printer"), out);
    }

    /** The samples of one ring file as read back, with the time of the first. */
    record Read(double start, double rate, int[] samples) {
        /** The samples from time t0 to t1. */
        int[] between(double t0, double t1) {
            int i0 = (int) Math.round((t0 - start) * rate), i1 = (int) Math.round((t1 - start) * rate);
            assertTrue(i0 >= 0 && i1 <= samples.length, "the ring holds the time asked for");
            return java.util.Arrays.copyOfRange(samples, i0, i1);
        }

        double end() {
            return start + (samples.length - 1) / rate;
        }
    }

    static final Synthetic.Quake EVENT = Demo.EVENT;

    static Read read(String channel) {
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        assertEquals(0, r.openRingBuffer(dir.resolve("KRUC_" + channel + ".rbf").toString()));
        int block = r.newXBlock();
        try {
            List<int[]> parts = new ArrayList<>();
            double start = Double.NaN, rate = 0;
            int n = 0;
            long slots = r.getMaxIndex() + 1;
            for (long at = r.getTailIndex(); ; at = (at + 1) % slots) {
                assertTrue(r.extractXBlock(block, at));
                if (parts.isEmpty()) start = r.getStartTimeOfThisXBlock(block);
                rate = r.getSampleRateOfThisXBlock(block);
                int[] x = r.getSamplesOfThisXBlock(block);
                parts.add(x);
                n += x.length;
                if (at == r.getHeadIndex()) break;
            }
            int[] all = new int[n];
            int off = 0;
            for (int[] p : parts) {
                System.arraycopy(p, 0, all, off, p.length);
                off += p.length;
            }
            return new Read(start, rate, all);
        } finally {
            r.freeXBlock(block);
            r.closeRingBuffer();
        }
    }

    static int peak(int[] x) {
        int p = 0;
        for (int v : x) p = Math.max(p, Math.abs(v));
        return p;
    }

    @Test
    void componentsAreIndependentWithTheEventSizedPerComponent() {
        assertEquals(0, demo.exitCode, demo.toString());
        Read z = read("HHZ"), n = read("HHN"), e = read("HHE");
        double p = EVENT.pArrival(), s = EVENT.sArrival();
        // The noise before P of any two components: over a minute and a half of microseisms independent
        // components correlate by chance within about +-0.3; near copies by 0.98 and more.
        Read[][] pairs = {{z, n}, {z, e}, {n, e}};
        for (Read[] pair : pairs) {
            double r = Signals.correlation(pair[0].between(p - 100, p - 5), pair[1].between(p - 100, p - 5));
            assertTrue(Math.abs(r) < 0.5, "noise correlation " + r);
        }
        // P (until S) strongest on the vertical, S (its first 3 s) on the horizontals, both above the noise
        // (its peak over a minute and a half) as a local ML 3 at 45 km is on a quiet broadband station.
        int pz = peak(z.between(p, s)), pn = peak(n.between(p, s)), pe = peak(e.between(p, s));
        int sz = peak(z.between(s, s + 3)), sn = peak(n.between(s, s + 3)), se = peak(e.between(s, s + 3));
        int noise = Math.max(peak(z.between(p - 100, p - 5)),
                Math.max(peak(n.between(p - 100, p - 5)), peak(e.between(p - 100, p - 5))));
        String sizes = String.format("P %d %d %d, S %d %d %d, noise %d", pz, pn, pe, sz, sn, se, noise);
        assertTrue(pz > 2 * pn && pz > 2 * pe, sizes);
        assertTrue(sn > 2 * sz && se > 2 * sz, sizes);
        assertTrue(pz > 3 * noise && sn > 10 * noise && se > 10 * noise, sizes);
        assertTrue(Math.max(sn, se) > 2 * pz, "S is the stronger wave: " + sizes);
    }

    /**
     * The event is no ringing bell: its S wave and coda spread their energy over a broad band, and the coda
     * decays slowly, still well above the noise half a minute after S, reddening as it fades.
     */
    @Test
    void eventHasABroadSpectrumAndASlowlyDecayingCoda() {
        assertEquals(0, demo.exitCode, demo.toString());
        Read n = read("HHN");
        double s = EVENT.sArrival();
        double[] early = bandEnergy(n.between(s, s + 20.48), n.rate());
        double total = 0, best = 0;
        for (double b : early) {
            total += b;
            best = Math.max(best, b);
        }
        assertTrue(best < 0.35 * total, "one 1-Hz band holds " + best / total + " of the energy from 1 to 20 Hz");
        double noise = rms(n.between(EVENT.pArrival() - 100, EVENT.pArrival() - 5));
        double direct = rms(n.between(s, s + 5)), coda = rms(n.between(s + 30, s + 40));
        String levels = String.format("rms: S %.0f, coda 30-40 s after S %.0f, noise %.0f", direct, coda, noise);
        assertTrue(coda > 2 * noise && coda < 0.5 * direct, levels);
        // Reddening: the share of 1-4 Hz in the energy from 1 to 20 Hz grows from S to the late coda.
        double[] late = bandEnergy(n.between(s + 25, s + 45.48), n.rate());
        assertTrue(lowShare(late) > lowShare(early), "1-4 Hz share " + lowShare(early) + " then " + lowShare(late));
    }

    /** Energy in the 1-Hz bands from 1 to 20 Hz (index 0: 1-2 Hz) of a power-of-two long window. */
    static double[] bandEnergy(int[] x, double rate) {
        int n = Integer.highestOneBit(x.length);
        double[] re = new double[n], im = new double[n];
        for (int i = 0; i < n; i++) re[i] = x[i];
        Synthetic.Fft.transform(re, im, false);
        double[] bands = new double[19];
        for (int k = 1; k < n / 2; k++) {
            int band = (int) Math.floor(k * rate / n) - 1;
            if (band >= 0 && band < bands.length) bands[band] += re[k] * re[k] + im[k] * im[k];
        }
        return bands;
    }

    static double lowShare(double[] bands) {
        double low = bands[0] + bands[1] + bands[2], all = 0;
        for (double b : bands) all += b;
        return low / all;
    }

    static double rms(int[] x) {
        double sum = 0;
        for (int v : x) sum += (double) v * v;
        return Math.sqrt(sum / x.length);
    }

    /** The words a reader must find on the seismogram, the picture's and the page's alike. */
    static List<String> seismogramLabels() {
        List<String> want = new ArrayList<>(List.of(Demo.TITLE, Chart.COUNTS_LABEL, Chart.TIME_LABEL, "origin",
                "2025-12-17", "19:40", "19:33:20", Demo.time(read("HHZ").end())));
        for (String c : CHANNELS) {
            want.add("CZ.KRUC.00." + c);
            List<Long> ticks = CountAxis.ticks(peak(read(c).samples()), 2);
            want.add(CountAxis.label(ticks.get(ticks.size() - 1)));  // the top of its own scale
        }
        return want;
    }

    static List<String> dayPlotLabels() {
        return List.of(Demo.DAY_TITLE, DayPlot.TIME_LABEL, "CZ.KRUC.00." + Demo.DAY_CHANNEL, "16:00", "19:30",
                "21:45");
    }

    @Test
    void picturesHaveTheLabelsAndAxes() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        assertReadByOcr(dir.resolve("seismogram.png"), seismogramLabels());
        assertReadByOcr(dir.resolve("dayplot.png"), dayPlotLabels());
        assertAxes(ImageIO.read(dir.resolve("seismogram.png").toFile()), "picture");
    }

    /** Read back by OCR, at twice the size, where it reads small print reliably. */
    static void assertReadByOcr(Path png, List<String> labels) throws Exception {
        Path big = dir.resolve("ocr.png");
        run("convert", png.toString(), "-resize", "200%", big.toString());
        String text = run("tesseract", big.toString(), "-", "--psm", "11");
        for (String want : labels) {
            assertTrue(text.contains(want), "\"" + want + "\" not read from " + png.getFileName() + ": " + text);
        }
    }

    @Test
    void printedPagesHaveTheLabelsTheAxesAndTheDocumentsName() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        Path pdf = printedPage();
        String text = run("pdftotext", "-layout", pdf.toString(), "-");
        List<String> labels = new ArrayList<>(seismogramLabels());
        labels.addAll(dayPlotLabels());
        for (String want : labels) assertTrue(text.contains(want), "\"" + want + "\" not on the pages: " + text);
        assertTrue(run("pdfinfo", pdf.toString()).matches("(?s).*\\nPages: +2\\n.*"), "two pages");
        Path page = dir.resolve("page");
        run("pdftoppm", "-f", "1", "-l", "1", "-r", "300", "-gray", "-png", "-singlefile", pdf.toString(),
                page.toString());
        assertAxes(ImageIO.read(dir.resolve("page.png").toFile()), "page");

        // The job bears the document's name: CUPS-PDF names the file by the job's title, and CUPS logs the job
        // by it.
        String fileName = Demo.TITLE.replaceAll("[^A-Za-z0-9._-]", "_");
        assertTrue(pdf.getFileName().toString().matches(Pattern.quote(fileName) + "-job_\\d+\\.pdf"),
                pdf.getFileName().toString());
        String pageLog = Files.readString(Path.of(System.getenv("VOSTREL_PDF_DIR")).resolveSibling("log/page_log"));
        assertTrue(pageLog.contains(" " + Demo.TITLE + " "), "no job named \"" + Demo.TITLE + "\": " + pageLog);
    }

    /**
     * The amplitude axis: a vertical line down the left of the panels, with tick marks sticking out left of it
     * (each panel's own: zero and the round numbers within its trace's peak), and the time axis: ticks under
     * the lowest panel, one per whole minute from the first sample to the last.
     */
    static void assertAxes(BufferedImage img, String what) {
        int w = img.getWidth(), h = img.getHeight();
        int axisX = axisColumn(img);
        assertTrue(axisX > 0, what + ": no vertical axis line in the left third");
        // Tick marks: rows where a short dark run starts just left of the axis and ends before the labels.
        int ticks = 0;
        boolean inTick = false;
        for (int y = 0; y < h; y++) {
            int run = 0;
            while (axisX - 1 - run >= 0 && dark(img, axisX - 1 - run, y)) run++;
            boolean tick = run >= w / 400 && run < w / 60;
            if (tick && !inTick) ticks++;
            inTick = tick;
        }
        int expected = 0;
        for (String c : CHANNELS) expected += CountAxis.ticks(peak(read(c).samples()), 2).size();
        assertEquals(expected, ticks, what + ": tick marks on the amplitude axis");

        Read z = read("HHZ");
        long minutes = (long) Math.floor(z.end() / 60) - (long) Math.ceil(z.start() / 60) + 1;
        assertEquals(minutes, minuteTicks(img, axisX).size(), what + ": tick marks on the time axis");
    }

    /** The left edge of the panels: the first column in the left third with a long dark run. */
    static int axisColumn(BufferedImage img) {
        int w = img.getWidth(), h = img.getHeight();
        int bestRun = 0;
        for (int x = 0; x < w / 3; x++) {
            int run = 0;
            for (int y = 0; y < h; y++) {
                run = dark(img, x, y) ? run + 1 : 0;
                if (run > bestRun) bestRun = run;
            }
            if (bestRun > h / 6) return x;
        }
        return -1;
    }

    /** The columns of the tick marks under the lowest panel's lower edge, left to right. */
    static List<Integer> minuteTicks(BufferedImage img, int axisX) {
        int w = img.getWidth(), h = img.getHeight();
        int bottom = -1;
        for (int y = h - 1; y > 0 && bottom < 0; y--) {
            int run = 0;
            for (int x = axisX; x < w && dark(img, x, y); x++) run++;
            if (run > w / 2) bottom = y;
        }
        assertTrue(bottom > 0, "no lower edge of the panels");
        List<Integer> ticks = new ArrayList<>();
        int from = -1;
        for (int x = axisX; x <= w; x++) {
            int run = 0;
            while (x < w && bottom + 1 + run < h && dark(img, x, bottom + 1 + run)) run++;
            boolean tick = run >= h / 400 && run < h / 60;
            if (tick && from < 0) from = x;
            if (!tick && from >= 0) {
                ticks.add((from + x - 1) / 2);
                from = -1;
            }
        }
        return ticks;
    }

    /** A panel of the picture: the rows of its upper and lower edges, the columns of its left and right. */
    record Panel(int top, int bottom, int left, int right) {}

    /** The panels from the top: pairs of rows dark over most of the width from the axis on. */
    static List<Panel> panels(BufferedImage img) {
        int w = img.getWidth(), left = axisColumn(img);
        List<int[]> edges = new ArrayList<>();  // row, right end
        for (int y = 0; y < img.getHeight(); y++) {
            int x = left;
            while (x < w && dark(img, x, y)) x++;
            if (x - left > (w - left) * 3 / 4) edges.add(new int[] {y, x - 1});
        }
        List<Panel> out = new ArrayList<>();
        for (int i = 0; i + 1 < edges.size(); i += 2) {
            out.add(new Panel(edges.get(i)[0], edges.get(i + 1)[0], left, edges.get(i)[1]));
        }
        return out;
    }

    /** Rows from the first dark pixel to the last inside the panel in column x; 0 when none is dark. */
    static int extent(BufferedImage img, int x, Panel p) {
        int lo = -1, hi = -1;
        for (int y = p.top() + 2; y < p.bottom() - 1; y++) {
            if (!dark(img, x, y)) continue;
            if (lo < 0) lo = y;
            hi = y;
        }
        return lo < 0 ? 0 : hi - lo + 1;
    }

    /**
     * In the default picture (each trace to its own scale): the microseisms before the event span pixels on
     * every component; the origin's mark stands where the time axis puts the origin; and the P wave sets in
     * on the vertical the P travel time after the mark, within one column.
     */
    @Test
    void noiseShowsAndPArrivesItsTravelTimeAfterTheOrigin() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        BufferedImage img = ImageIO.read(dir.resolve("seismogram.png").toFile());
        List<Panel> panels = panels(img);
        assertEquals(3, panels.size(), "panels " + panels);
        Panel zp = panels.get(0);
        Read z = read("HHZ");
        double pixelsPerSecond = (zp.right() - zp.left()) / (z.samples().length / z.rate());

        int origin = -1;
        for (int x = zp.left() + 1; x < zp.right() && origin < 0; x++) {
            if (dark(img, x, zp.top() - 2)) origin = x;
        }
        assertTrue(origin > 0, "no mark of the origin above the first panel");
        List<Integer> minutes = minuteTicks(img, zp.left());
        double firstMinute = Math.ceil(z.start() / 60) * 60;
        double byAxis = minutes.get(0) + (EVENT.origin() - firstMinute) * pixelsPerSecond;
        assertEquals(byAxis, origin, 1.0, "the origin's mark against the time axis");

        int quietFrom = zp.left() + (zp.right() - zp.left()) / 8;  // past the trace id
        for (int k = 0; k < panels.size(); k++) {
            Panel p = panels.get(k);
            int lo = Integer.MAX_VALUE, hi = Integer.MIN_VALUE;
            for (int x = quietFrom; x < origin; x++) {
                for (int y = p.top() + 2; y < p.bottom() - 1; y++) {
                    if (dark(img, x, y)) {
                        lo = Math.min(lo, y);
                        hi = Math.max(hi, y);
                    }
                }
            }
            assertTrue(hi - lo + 1 >= 4, CHANNELS[k] + ": the noise before the event spans " + (hi - lo + 1) + " rows");
        }

        int noise = 0;
        for (int x = quietFrom; x < origin; x++) noise = Math.max(noise, extent(img, x, zp));
        int onset = -1;
        for (int x = origin; x < zp.right() && onset < 0; x++) {
            if (extent(img, x, zp) > 2 * noise) onset = x;
        }
        double expected = origin + EVENT.pTravel() * pixelsPerSecond;
        assertEquals(expected, onset, 1.0, String.format("P sets in at column %d, the origin's mark at %d, noise"
                + " %d rows a column, %.2f columns a second", onset, origin, noise, pixelsPerSecond));
    }

    static boolean dark(BufferedImage img, int x, int y) {
        int rgb = img.getRGB(x, y);
        return ((rgb >> 16 & 255) + (rgb >> 8 & 255) + (rgb & 255)) < 3 * 128;
    }

    /** The PDF of the demo's page that the test printer wrote, once its job has gone through. */
    static Path printedPage() throws Exception {
        String pdfDir = System.getenv("VOSTREL_PDF_DIR");
        assertTrue(pdfDir != null, "VOSTREL_PDF_DIR names the test printer's PDFs");
        for (int tries = 0; tries < 300; tries++) {
            if (run("lpstat", "-o").isBlank()) {
                File[] pdfs = new File(pdfDir).listFiles((d, name) -> name.endsWith(".pdf"));
                for (File f : pdfs == null ? new File[0] : pdfs) {
                    if (f.lastModified() >= started - 2000 && f.length() > 0
                            && pdfText(f).contains(Demo.TITLE) && pdfText(f).contains(Demo.DAY_TITLE)) {
                        return f.toPath();
                    }
                }
            }
            Thread.sleep(100);
        }
        throw new AssertionError("no PDF of the demo's page in " + pdfDir);
    }

    static String pdfText(File pdf) throws IOException, InterruptedException {
        return run("pdftotext", pdf.toString(), "-");
    }

    static String run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), String.join(" ", command));
        return out;
    }

    private static int count(String text, String what) {
        int n = 0;
        for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1)) n++;
        return n;
    }
}
