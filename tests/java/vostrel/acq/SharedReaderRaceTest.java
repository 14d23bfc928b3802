package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * One reader and its blocks shared by Java threads, some reading while
 * another closes and reopens the reader and frees and makes blocks: the VM
 * survives, and what is read while the reader is open is what the file holds.
 */
class SharedReaderRaceTest {
    @Test
    void closingWhileOtherThreadsReadNeverFollowsFreedMemory() throws Exception {
        for (int run = 0; run < 3; ++run) {
            ChildJvm child = ChildJvm.run(60, Probe.class);
            assertEquals(0, child.exitCode, child.toString());
            String[] counts = child.stdout.trim().split(" ");
            assertEquals(3, counts.length, child.stdout);
            assertTrue(Long.parseLong(counts[0]) > 0, "no read succeeded: " + child.stdout);
            assertTrue(Long.parseLong(counts[1]) > 0, "no close came between reads: " + child.stdout);
            assertEquals("0", counts[2], "reads that returned other data than the file's");
        }
    }

    /** Child-JVM probe: prints the successful reads, the closes and the wrong results. */
    public static final class Probe {
        private static final long RUN_NANOS = 1_500_000_000L;
        private static volatile int block;
        private static volatile boolean stop;

        public static void main(String[] args) throws Exception {
            int[] samples = Seismogram.make(100, 60, 20, 2e6, 11);
            RingFileImage ring = new RingFileImage(255).appendSeismogram(samples, 1.7e9, 100);
            Path file = ring.save(Files.createTempFile("shared-reader", ".rbf"));
            try {
                Zerk32DataRbfReader reader = new Zerk32DataRbfReader();
                if (reader.openRingBuffer(file.toString()) != 0) throw new IllegalStateException("no open");
                block = reader.newXBlock();
                AtomicLong reads = new AtomicLong();
                AtomicLong closes = new AtomicLong();
                AtomicLong wrong = new AtomicLong();
                List<Thread> threads = new ArrayList<>();
                for (int t = 0; t < 4; ++t) {
                    threads.add(new Thread(() -> {
                        int blocks = ring.blocks().size();
                        for (long i = 0; !stop; ++i) {
                            long start = reader.getStartTime();
                            if (start != -1 && start != 1_700_000_000L) wrong.incrementAndGet();
                            if (reader.extractXBlock(block, i % blocks)) reads.incrementAndGet();
                            reader.getSamplesOfThisXBlock(block);
                            int y = reader.readYFileHeader();
                            if (y != 0) new YFile(y).dispose();
                        }
                    }));
                }
                threads.add(new Thread(() -> {
                    while (!stop) {
                        reader.closeRingBuffer();
                        closes.incrementAndGet();
                        Thread.yield();
                        reader.openRingBuffer(file.toString());
                        int old = block;
                        block = reader.newXBlock();
                        reader.freeXBlock(old);
                    }
                }));
                for (Thread t : threads) t.start();
                Thread.sleep(RUN_NANOS / 1_000_000);
                stop = true;
                for (Thread t : threads) t.join();
                reader.closeRingBuffer();
                reader.freeXBlock(block);
                System.out.println(reads.get() + " " + closes.get() + " " + wrong.get());
            } finally {
                Files.deleteIfExists(file);
            }
        }
    }
}
