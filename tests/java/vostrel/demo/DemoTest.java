package vostrel.demo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.acq.Zerk32DataRbfReader;
import vostrel.testsupport.ChildJvm;

/** The main job end to end, in a child JVM: it records, reads back, plots and reports. */
class DemoTest {
    @TempDir Path dir;

    @Test
    void recordsReadsAndShows() throws Exception {
        ChildJvm demo = ChildJvm.run(120, Demo.class, dir.toString());
        assertEquals(0, demo.exitCode, demo.toString());
        String out = demo.stdout;
        for (String channel : new String[] {"HHZ", "HHN", "HHE"}) {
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

    private static int count(String text, String what) {
        int n = 0;
        for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1)) n++;
        return n;
    }
}
