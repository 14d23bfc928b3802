package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BiConsumer;
import java.util.function.Function;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * One reader (with its blocks) or one ring store handle shared by Java
 * threads, some using it while another closes and reopens it: the VM
 * survives, and what is read while it is open is what the file holds.
 */
class SharedHandleRaceTest {
    @Test
    void closingAReaderWhileOtherThreadsReadNeverFollowsFreedMemory() throws Exception {
        survivesThreeRuns(ReaderProbe.class, "reads that returned other data than the file's");
    }

    @Test
    void closingARingWhileOtherThreadsWriteAndReadItNeverFollowsFreedMemory() throws Exception {
        survivesThreeRuns(RingProbe.class, "packets read that were never written");
    }

    @Test
    void disposingAYFileWhileOtherThreadsUseItNeverWritesFreedMemory() throws Exception {
        survivesThreeRuns(YFileProbe.class, "texts read that were never written");
    }

    /** Each run of the probe ends normally with some reads, some closes and no wrong result. */
    private static void survivesThreeRuns(Class<?> probe, String wrongResults) throws Exception {
        for (int run = 0; run < 3; ++run) {
            ChildJvm child = ChildJvm.run(60, probe);
            assertEquals(0, child.exitCode, child.toString());
            String[] counts = child.stdout.trim().split(" ");
            assertEquals(3, counts.length, child.stdout);
            assertTrue(Long.parseLong(counts[0]) > 0, "nothing was read: " + child.stdout);
            assertTrue(Long.parseLong(counts[1]) > 0, "no close came between the calls: " + child.stdout);
            assertEquals("0", counts[2], wrongResults);
        }
    }

    /** Child-JVM probe: prints the successful reads, the closes and the wrong results. */
    public static final class ReaderProbe {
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

    /**
     * Child-JVM probe: two writers and four readers on one ring store handle
     * while a fifth thread closes and reopens it; prints the packets read,
     * the closes and the packets read that carry no stamp of a written one.
     */
    public static final class RingProbe {
        private static volatile boolean stop;

        public static void main(String[] args) throws Exception {
            RingPackets data = new RingPackets(64, 3);
            Path file = Files.createTempFile("shared-ring", ".rbf");
            Files.delete(file);
            try {
                RbfWrapper ring = new RbfWrapper();
                if (ring.createRingBuffer(file.toString(), 200, 4096, 2, 2, 1) != 0) throw new IllegalStateException("no ring");
                AtomicLong reads = new AtomicLong();
                AtomicLong closes = new AtomicLong();
                AtomicLong wrong = new AtomicLong();
                List<Thread> threads = new ArrayList<>();
                for (int t = 0; t < 2; ++t) {
                    threads.add(new Thread(() -> {
                        for (int i = 0; !stop; ++i) {
                            ring.addPacket(data.packets.get(i % data.packets.size()));
                            if (i % 8 == 0) ring.flushAppendBuffer();
                            ring.setAppendBuffer(i % 2 == 0 ? 0 : 16, 0);
                        }
                    }));
                    for (int r = 0; r < 2; ++r) threads.add(new Thread(() -> {
                        byte[] buf = new byte[4096];
                        for (int i = 0; !stop; ++i) {
                            if (ring.readPacket(buf, i % 200) == 0 || ring.readNextPacket(buf) == 0) {
                                reads.incrementAndGet();
                                int stamp = RingPackets.stampOf(buf);
                                if (stamp < 1 || stamp > data.packets.size()) wrong.incrementAndGet();
                            }
                            ring.getPacketCount();
                            ring.setReadBuffer(i % 2 == 0 ? 0 : 200);  // a read-ahead of the whole ring
                        }
                    }));
                }
                threads.add(new Thread(() -> {
                    while (!stop) {
                        ring.closeRingBuffer();
                        closes.incrementAndGet();
                        Thread.yield();
                        ring.openRingBuffer(file.toString(), 0);
                    }
                }));
                for (Thread t : threads) t.start();
                Thread.sleep(1500);
                stop = true;
                for (Thread t : threads) t.join();
                ring.closeRingBuffer();
                System.out.println(reads.get() + " " + closes.get() + " " + wrong.get());
            } finally {
                Files.deleteIfExists(file);
            }
        }
    }

    /**
     * Child-JVM probe: four threads each write and read one text of one YFile
     * (its own, so no two writes meet in a field), the station name and a
     * float too, while a fifth disposes its record and makes a new one;
     * prints the texts read, the disposals and the texts read that were
     * neither written by that thread nor the field's default nor empty.
     */
    public static final class YFileProbe {
        private static volatile boolean stop;

        public static void main(String[] args) throws Exception {
            YFile y = new YFile();
            List<BiConsumer<YFile, String>> setters =
                    List.of(YFile::setComments, YFile::setSensorType, YFile::setFormat, YFile::setCalUnits);
            List<Function<YFile, String>> getters =
                    List.of(YFile::getComments, YFile::getSensorType, YFile::getFormat, YFile::getCalUnits);
            AtomicLong reads = new AtomicLong();
            AtomicLong disposals = new AtomicLong();
            AtomicLong wrong = new AtomicLong();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < setters.size(); ++t) {
                BiConsumer<YFile, String> set = setters.get(t);
                Function<YFile, String> get = getters.get(t);
                List<String> expected = List.of("", get.apply(y), "ab" + t, "xyz" + t);  // within every field
                threads.add(new Thread(() -> {
                    for (int i = 0; !stop; ++i) {
                        set.accept(y, expected.get(2 + i % 2));
                        y.setStationName(i % 2 == 0 ? "KRUC" : "PRU");
                        y.setLatitude(i);
                        String read = get.apply(y);
                        reads.incrementAndGet();
                        if (!expected.contains(read)) wrong.incrementAndGet();
                    }
                }));
            }
            threads.add(new Thread(() -> {
                while (!stop) {
                    y.dispose();
                    disposals.incrementAndGet();
                    Thread.yield();
                    y.YFileConstructor();
                }
            }));
            for (Thread t : threads) t.start();
            Thread.sleep(1500);
            stop = true;
            for (Thread t : threads) t.join();
            y.dispose();
            System.out.println(reads.get() + " " + disposals.get() + " " + wrong.get());
        }
    }
}
