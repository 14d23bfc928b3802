package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;

/** A record address kept after dispose, or made up, is recognised and left alone. */
class YFileStaleHandleTest {
    @Test
    void staleAndMadeUpRecordsReadAsEmptyAndAreNotWritten() throws Exception {
        ChildJvm child = ChildJvm.run(Probe.class);
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("[] 0.0 [] 0.0 [] [X] 0\n", child.stdout);
    }

    /** Child-JVM probe: every value it prints comes from a record that must not be followed. */
    public static final class Probe {
        public static void main(String[] args) {
            YFile y = new YFile();
            int stale = y.handle;
            y.dispose();
            y.handle = stale;
            y.setComments("written into freed memory");
            y.setLatitude(1.5);
            StringBuilder out = new StringBuilder();
            out.append('[').append(y.getComments()).append("] ").append(y.getLatitude()).append(' ');
            y.dispose();  // a second release of the same record frees nothing
            for (int madeUp : new int[] {1, 0x10000}) {
                YFile g = new YFile(madeUp);
                g.setStationName("KRUC");
                out.append('[').append(g.getStationName()).append("] ");
                if (madeUp == 1) out.append(g.getDepth()).append(' ');
                g.dispose();
            }
            YFile live = new YFile();
            out.append('[').append(live.getFormat()).append("] ");
            live.dispose();
            out.append(live.handle);
            System.out.println(out);
        }
    }
}
