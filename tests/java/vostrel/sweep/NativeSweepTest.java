package vostrel.sweep;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import vostrel.testsupport.ChildJvm;

/** Every native method, hostile arguments, hostile receivers: the VM must survive. */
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
        "vostrel.acq.RbfWrapper, fresh",
        "vostrel.acq.RbfWrapper, closed",
        "vostrel.acq.RbfWrapper, stale",
    })
    void survives(String cls, String state) throws Exception {
        // Hostile file names are relative: they land in a folder of the test's own.
        ChildJvm child = ChildJvm.runIn(dir, 120, Sweeper.class, cls, state);
        String[] lines = child.stdout.split("\n");
        String last = lines[lines.length - 1];
        assertEquals(0, child.exitCode, "crashed at: " + last + "\n" + child.stderr);
        assertTrue(last.startsWith("done "), "did not finish, last: " + last);
    }
}
