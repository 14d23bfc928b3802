package vostrel.sweep;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import vostrel.testsupport.ChildJvm;

/**
 * Every native method, hostile arguments, hostile receivers: the VM must
 * survive. Printer jobs are built on the tests' own CUPS (CUPS_SERVER), the
 * no-printer state where no CUPS listens (VOSTREL_NO_CUPS_SERVER).
 * KelSystem has no method that is safe to sweep: its only one sets the clock.
 */
class NativeSweepTest {
    @TempDir Path dir;

    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "vostrel.acq.Zerk32DataRbfReader, fresh",
        "vostrel.acq.Zerk32DataRbfReader, closed",
        "vostrel.acq.Zerk32DataRbfReader, stale",
        "vostrel.acq.YFile, fresh",
        "vostrel.acq.YFile, closed",
        "vostrel.acq.YFile, stale",
        "vostrel.acq.YFile, garbage",
        "vostrel.acq.RbfWrapper, fresh",
        "vostrel.acq.RbfWrapper, closed",
        "vostrel.acq.RbfWrapper, stale",
        "vostrel.acq.RbfWrapper, garbage",
        "vostrel.acq.Zerk32DataRbfReader, garbage",
        "vostrel.sys.PrinterJob, fresh",
        "vostrel.sys.PrinterJob, open",
        "vostrel.sys.PrinterJob, closed",
        "vostrel.sys.PrinterJob, stale",
        "vostrel.sys.PrinterJob, garbage",
        "vostrel.sys.PrinterJob, noprinter",
        "vostrel.acq.Watchdog, fresh",
        "vostrel.acq.Watchdog, open",
        "vostrel.acq.Watchdog, closed",
        "vostrel.acq.Watchdog, stale",
        "vostrel.acq.Watchdog, garbage",
    })
    void survives(String cls, String state) throws Exception {
        Map<String, String> env = Map.of();
        if (state.equals("noprinter")) {
            String none = System.getenv("VOSTREL_NO_CUPS_SERVER");
            assertNotNull(none, "VOSTREL_NO_CUPS_SERVER is not set");
            env = Map.of("CUPS_SERVER", none);
        }
        // Hostile file names are relative: they land in a folder of the test's own.
        ChildJvm child = ChildJvm.run(dir, 120, env, Sweeper.class, cls, state);
        String[] lines = child.stdout.split("\n");
        String last = lines[lines.length - 1];
        String lastCall = "";
        for (String line : lines) if (line.startsWith("call ") || line.equals("finalizing")) lastCall = line;
        assertEquals(0, child.exitCode, "crashed at: " + lastCall + "\n" + child.stdout + child.stderr);
        assertTrue(last.startsWith("done "), "did not finish, last: " + lastCall + "\n" + child.stderr);
    }
}
