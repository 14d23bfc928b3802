package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.testsupport.ChildJvm;

/**
 * A writer whose disk fills up: a child JVM appends under a file size limit
 * (ulimit -f, SIGXFSZ ignored, so writes past it fail with EFBIG as on a full
 * disk). The add or flush that fails reports 5, the VM survives every later
 * call, and once the limit is gone a reopen holds every packet a flush
 * acknowledged, byte for byte.
 */
class RbfWrapperFullDiskTest {
    @TempDir
    Path dir;

    // The ring's packets start at 12288 (1000 slots); the limit lets about 40 in.
    private static final int LIMIT_KIB = (12288 + 40 * 4096 + 1000) / 1024;

    private static List<String> runLimited(String path, int packets) throws IOException, InterruptedException {
        String java = ChildJvm.javaExecutable().toString();
        String command = "trap '' XFSZ; ulimit -f " + LIMIT_KIB + "; exec \"$0\" \"$@\"";
        List<String> cmd = List.of("bash", "-c", command, java,
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-XX:-CreateCoredumpOnCrash", "-XX:ErrorFile=/dev/null",
                "-cp", System.getProperty("java.class.path"), RingFullDiskMain.class.getName(), path,
                Integer.toString(packets));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        p.getOutputStream().close();
        byte[] out = p.getInputStream().readAllBytes();
        assertTrue(p.waitFor(120, TimeUnit.SECONDS));
        String text = new String(out, StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), text);
        return List.of(text.split("\n"));
    }

    @Test
    void addsFailWithFiveTheVmSurvivesAndAReopenHoldsWhatWasAcknowledged() throws Exception {
        String path = dir.resolve("full.rbf").toString();
        int total = 200;
        List<String> lines = runLimited(path, total);
        int acked = 0;
        List<String> after = new ArrayList<>();
        String failed = null;
        for (String line : lines) {
            if (line.startsWith("ack ")) acked = Integer.parseInt(line.substring(4));
            if (line.startsWith("failed ")) failed = line;
            if (line.startsWith("after ")) after.add(line);
        }
        assertEquals("failed 5", failed, String.join("\n", lines));
        assertTrue(acked >= 16 && acked < total, "acknowledged " + acked);
        assertEquals("survived", lines.get(lines.size() - 1).trim());
        for (String line : after) {
            String status = line.substring(line.lastIndexOf(' ') + 1);
            boolean isRead = line.startsWith("after read ");
            assertTrue(status.equals("5") || (isRead && status.equals("0")), line);
        }

        RingPackets data = new RingPackets(total, 11);
        RbfWrapper w = new RbfWrapper();
        assertEquals(0, w.openRingBuffer(path, 0));
        int newest = w.newestSequence();
        assertTrue(newest >= acked, newest + " stored, " + acked + " acknowledged");
        byte[] buf = new byte[4096];
        for (int i = 0; i < newest; i++) {
            assertEquals(0, w.readNextPacket(buf));
            assertArrayEquals(data.packets.get(i), buf, "packet " + (i + 1));
        }
        // Space is back: the ring takes packets again.
        assertEquals(0, w.addPacket(data.packets.get(newest)));
        assertEquals(0, w.flushAppendBuffer());
        assertEquals(newest + 1, w.newestSequence());
        assertEquals(0, w.closeRingBuffer());
    }
}
