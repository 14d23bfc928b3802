package vostrel.sys;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.testsupport.ChildJvm;

/**
 * setSystemClock through the real JVM. This machine's clock must never
 * change: the library is loaded only in child JVMs started without
 * CAP_SYS_TIME, which refuse to call it while they still hold it. Where the
 * call should succeed, clock_settime is interposed by a recorder that sets
 * nothing.
 */
class KelSystemTest {
    private static final int CAP_SYS_TIME = 25;
    private static final int HOLDS_CAP_SYS_TIME = 3;
    private static final String CLOCK_REALTIME = "0";

    /** Prints the result of setSystemClock for each "seconds:milliseconds" argument. */
    public static final class Child {
        public static void main(String[] args) throws IOException {
            if (holdsCapSysTime()) {
                System.out.println("CAP_SYS_TIME held: the clock could change");
                System.exit(HOLDS_CAP_SYS_TIME);
            }
            for (String arg : args) {
                String[] parts = arg.split(":");
                System.out.println(KelSystem.setSystemClock(Integer.parseInt(parts[0]), Integer.parseInt(parts[1])));
            }
        }

        private static boolean holdsCapSysTime() throws IOException {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("CapEff:")) {
                    long caps = Long.parseUnsignedLong(line.substring("CapEff:".length()).trim(), 16);
                    return (caps & (1L << CAP_SYS_TIME)) != 0;
                }
            }
            return true;
        }
    }

    @TempDir
    Path tmp;

    @Test
    void theClockCallIsAskedForTheSameUtcInstant() throws Exception {
        Path record = tmp.resolve("clock_settime.txt");
        List<String> results = runWithoutTheRight(record,
                "0:0", "951782400:0", "2147483647:0", "951827696:" + (65536 + 250), "978307199:999");
        assertEquals(List.of("1", "1", "1", "1", "1"), results);
        assertEquals(List.of(
                CLOCK_REALTIME + " 0 0",
                CLOCK_REALTIME + " 951782400 0",
                CLOCK_REALTIME + " 2147483647 0",
                CLOCK_REALTIME + " 951827696 250000000",
                CLOCK_REALTIME + " 978307199 999000000"), recorded(record));
    }

    @Test
    void negativeSecondsAndFieldsOutOfRangeAskNothing() throws Exception {
        Path record = tmp.resolve("clock_settime.txt");
        List<String> results = runWithoutTheRight(record,
                "-1:0", "-2147483648:0", "951782400:1000", "951782400:65535", "951782400:-1");
        assertEquals(List.of("0", "0", "0", "0", "0"), results);
        assertEquals(List.of(), recorded(record));
    }

    @Test
    void withoutTheRightTheResultIsZeroAndTheClockUnchanged() throws Exception {
        long before = System.currentTimeMillis();
        List<String> results = runWithoutTheRight(null, "951782400:0", "2147483647:500");
        long after = System.currentTimeMillis();
        assertEquals(List.of("0", "0"), results);
        assertTrue(after >= before && after - before < 60_000, "the clock moved from " + before + " to " + after);
    }

    private static List<String> recorded(Path record) throws IOException {
        return Files.exists(record) ? Files.readAllLines(record) : Collections.emptyList();
    }

    /** The child JVM's results, run without CAP_SYS_TIME and, given a record file, with the recorder. */
    private List<String> runWithoutTheRight(Path record, String... cases) throws Exception {
        List<String> cmd = new ArrayList<>(List.of(
                "setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time", "env"));
        if (record != null) {
            Path recorder = Paths.get(System.getProperty("vostrel.bin.dir"), "libclock_settime_recorder.so");
            assertTrue(Files.exists(recorder), "missing " + recorder);
            cmd.add("LD_PRELOAD=" + recorder);
            cmd.add("VOSTREL_CLOCK_RECORD=" + record);
        }
        cmd.addAll(List.of(ChildJvm.javaExecutable().toString(),
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), Child.class.getName()));
        cmd.addAll(List.of(cases));
        Path errors = tmp.resolve("stderr.txt");
        Process p = new ProcessBuilder(cmd).redirectError(errors.toFile()).start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "child JVM hung");
        String report = out + Files.readString(errors);
        assertNotEquals(HOLDS_CAP_SYS_TIME, p.exitValue(), "refusing to run: " + report);
        assertEquals(0, p.exitValue(), report);
        return out.lines().collect(Collectors.toList());
    }
}
