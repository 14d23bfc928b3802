package vostrel.demo;

import static org.junit.jupiter.api.Assertions.assertEquals;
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
    static final String[] CHANNELS = {"HHZ", "HHN", "HHE"};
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
            assertTrue(out.contains("station KRUC 00" + channel + ", network CZ"), out);
        }
        assertEquals(3, count(out, "every block decodes to exactly what was recorded"), out);
        assertEquals(3, count(out, "SOH channels: battery voltage [V], GPS satellites, digitizer temperature [C]"), out);
        Matcher watchdog = Pattern.compile("simulator saw (\\d+) heartbeats and (\\d+) alarms").matcher(out);
        assertTrue(watchdog.find(), out);
        assertTrue(Integer.parseInt(watchdog.group(1)) > 0, out);
        assertEquals(3, Integer.parseInt(watchdog.group(2)), out);
        BufferedImage png = ImageIO.read(dir.resolve("seismogram.png").toFile());
        assertEquals(1600, png.getWidth());
        assertTrue(out.contains("Printed one page on the default printer"), out);
    }

    /** The samples of one ring file as read back, with the time of the first. */
    record Read(double start, double rate, int[] samples) {
        /** Samples from `from` seconds after the P arrival, for `seconds`. */
        int[] afterP(double from, double seconds) {
            int i0 = (int) Math.round((Demo.START + Demo.P_ARRIVAL + from - start) * rate);
            assertTrue(i0 >= 0, "the ring holds the time before P");
            return java.util.Arrays.copyOfRange(samples, i0, i0 + (int) (seconds * rate));
        }
    }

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
        // The noise before P of any two components: over a minute and a half of microseisms (about 50 degrees of
        // freedom) independent components correlate by chance within about +-0.3; near copies by 0.98 and more.
        Read[][] pairs = {{z, n}, {z, e}, {n, e}};
        for (Read[] pair : pairs) {
            double r = Signals.correlation(pair[0].afterP(-100, 95), pair[1].afterP(-100, 95));
            assertTrue(Math.abs(r) < 0.5, "noise correlation " + r);
        }
        // P (its first 10 s) strongest on the vertical, S (15 s later) on the horizontals, both well above noise.
        int pz = peak(z.afterP(0, 10)), pn = peak(n.afterP(0, 10)), pe = peak(e.afterP(0, 10));
        int sz = peak(z.afterP(15, 20)), sn = peak(n.afterP(15, 20)), se = peak(e.afterP(15, 20));
        int noise = peak(z.afterP(-100, 95));
        String sizes = String.format("P %d %d %d, S %d %d %d, noise %d", pz, pn, pe, sz, sn, se, noise);
        assertTrue(pz > 2 * pn && pz > 2 * pe, sizes);
        assertTrue(sn > 2 * sz && se > 2 * sz, sizes);
        assertTrue(pn > 20 * noise && pe > 20 * noise && sz > 20 * noise, sizes);
    }

    /** The words a reader must find on the picture and on the page: the same on both. */
    static List<String> labels() {
        List<String> want = new ArrayList<>(List.of(Demo.TITLE, Chart.COUNTS_LABEL, Chart.TIME_LABEL, "1,000,000",
                "-1,000,000", "19:40", "19:43:19.990Z"));
        for (String c : CHANNELS) want.add("CZ.KRUC.00." + c);
        return want;
    }

    @Test
    void pictureHasTheLabelsAndAxes() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        Path png = dir.resolve("seismogram.png");
        // Read back by OCR, at twice the size, where it reads small print reliably.
        Path big = dir.resolve("ocr.png");
        run("convert", png.toString(), "-resize", "200%", big.toString());
        String text = run("tesseract", big.toString(), "-", "--psm", "11");
        for (String want : labels()) {
            assertTrue(text.contains(want), "\"" + want + "\" not read from the picture: " + text);
        }
        assertAxes(ImageIO.read(png.toFile()), "picture");
    }

    @Test
    void printedPageHasTheLabelsAndAxes() throws Exception {
        assertEquals(0, demo.exitCode, demo.toString());
        Path pdf = printedPage();
        String text = run("pdftotext", "-layout", pdf.toString(), "-");
        for (String want : labels()) assertTrue(text.contains(want), "\"" + want + "\" not on the page: " + text);
        Path page = dir.resolve("page");
        run("pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", pdf.toString(), page.toString());
        assertAxes(ImageIO.read(dir.resolve("page.png").toFile()), "page");
    }

    /**
     * The amplitude axis: a vertical line down the left of the panels, with tick marks sticking out left of it
     * (three per panel: -1,000,000, 0 and 1,000,000), and the time axis: ticks under the lowest panel, one per
     * whole minute from the first sample to the last.
     */
    static void assertAxes(BufferedImage img, String what) {
        int w = img.getWidth(), h = img.getHeight();
        int axisX = -1, bestRun = 0;
        for (int x = 0; x < w / 3 && axisX < 0; x++) {
            int run = 0;
            for (int y = 0; y < h; y++) {
                run = dark(img, x, y) ? run + 1 : 0;
                if (run > bestRun) bestRun = run;
            }
            if (bestRun > h / 6) axisX = x;
        }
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
        assertEquals(9, ticks, what + ": tick marks on the amplitude axis");

        int bottom = -1;
        for (int y = h - 1; y > 0 && bottom < 0; y--) {
            int run = 0;
            for (int x = axisX; x < w && dark(img, x, y); x++) run++;
            if (run > w / 2) bottom = y;
        }
        assertTrue(bottom > 0, what + ": no lower edge of the panels");
        int minuteTicks = 0;
        boolean inMinute = false;
        for (int x = axisX; x < w; x++) {
            int run = 0;
            while (bottom + 1 + run < h && dark(img, x, bottom + 1 + run)) run++;
            boolean tick = run >= h / 400 && run < h / 60;
            if (tick && !inMinute) minuteTicks++;
            inMinute = tick;
        }
        Read z = read("HHZ");
        double last = z.start() + (z.samples().length - 1) / z.rate();
        long minutes = (long) Math.floor(last / 60) - (long) Math.ceil(z.start() / 60) + 1;
        assertEquals(minutes, minuteTicks, what + ": tick marks on the time axis");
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
                            && run("pdftotext", f.toString(), "-").contains(Demo.TITLE)) {
                        return f.toPath();
                    }
                }
            }
            Thread.sleep(100);
        }
        throw new AssertionError("no PDF of the demo's page in " + pdfDir);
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
