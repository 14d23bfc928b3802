package vostrel.sweep;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import vostrel.testsupport.ChildJvm;

/** Every native method, hostile arguments, hostile receivers: the VM must survive. */
class NativeSweepTest {
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({
        "vostrel.acq.Zerk32DataRbfReader, fresh",
        "vostrel.acq.Zerk32DataRbfReader, closed",
        "vostrel.acq.Zerk32DataRbfReader, stale",
    })
    void survives(String cls, String state) throws Exception {
        ChildJvm child = ChildJvm.run(120, Sweeper.class, cls, state);
        String[] lines = child.stdout.split("\n");
        String last = lines[lines.length - 1];
        assertEquals(0, child.exitCode, "crashed at: " + last + "\n" + child.stderr);
        assertTrue(last.startsWith("done "), "did not finish, last: " + last);
    }
}
