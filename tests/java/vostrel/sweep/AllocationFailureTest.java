package vostrel.sweep;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import vostrel.testsupport.ChildJvm;

/**
 * Native methods whose allocations fail on purpose, one after another, in a
 * child VM with the failing operator new preloaded (Linux): the VM survives,
 * each call cut short returns its failure value, and the objects still work.
 * Printer jobs are made on the tests' own CUPS (CUPS_SERVER).
 */
class AllocationFailureTest {
    @TempDir Path spool;

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"Zerk32DataRbfReader", "YFile", "RbfWrapper", "Watchdog", "PrinterJob"})
    void everyAllocationFailingInTurnIsSurvived(String cls) throws Exception {
        String library = System.getenv("VOSTREL_FAILING_ALLOCATIONS");
        assertNotNull(library, "VOSTREL_FAILING_ALLOCATIONS is not set");
        if (cls.equals("PrinterJob")) assertNotNull(System.getenv("CUPS_SERVER"), "CUPS_SERVER is not set");
        // TMPDIR: printer jobs write their documents into a folder of this child alone.
        ChildJvm child = ChildJvm.run(240, Map.of("LD_PRELOAD", library, "VOSTREL_FAILING_ALLOCATIONS", library,
                "TMPDIR", spool.toString()), AllocationFailures.class, cls);
        assertEquals(0, child.exitCode, child.toString());
        assertTrue(child.stdout.endsWith("done\n"), child.toString());
        System.out.print(child.stdout);
    }
}
