package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.testsupport.ChildJvm;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

class Zerk32DataRbfReaderTest {
    @TempDir Path dir;
    private final Zerk32DataRbfReader reader = new Zerk32DataRbfReader();

    @AfterEach
    void close() {
        reader.closeRingBuffer();
    }

    private static RingFileImage seismogramRing(int maxIndex, double seconds) {
        int[] samples = Seismogram.make(100, seconds, seconds / 3, 2e6, 11);
        return new RingFileImage(maxIndex).appendSeismogram(samples, 1.7e9, 100);
    }

    @Test
    void readsEveryBlockOfAFileToItsSamples() throws IOException {
        RingFileImage ring = seismogramRing(1023, 300);
        Path file = ring.save(dir.resolve("ring.rbf"));
        assertEquals(0, reader.openRingBuffer(file.toString()));
        assertNotEquals(0, reader.handle);
        assertEquals(ring.blocks().size() - 1, reader.getHeadIndex());
        assertEquals(0, reader.getTailIndex());
        assertEquals(1023, reader.getMaxIndex());
        assertEquals(1_700_000_000L, reader.getStartTime());
        assertEquals(1_700_000_000L + (300 * 100 - 1) / 100, reader.getEndTime());

        int block = reader.newXBlock();
        assertNotEquals(0, block);
        int done = 0;
        for (int i = 0; i < ring.blocks().size(); i++) {
            assertTrue(reader.extractXBlock(block, i));
            int[] expected = ring.blockSamples.get(i);
            assertEquals(expected.length, reader.getNumberOfSamplesOfThisXBlock(block));
            assertEquals(100.0, reader.getSampleRateOfThisXBlock(block));
            double start = 1.7e9 + done / 100.0;
            assertEquals(start, reader.getStartTimeOfThisXBlock(block));
            assertEquals(start + (expected.length - 1) / 100.0, reader.getEndTimeOfThisXBlock(block));
            assertArrayEquals(expected, reader.getSamplesOfThisXBlock(block), "block " + i);
            done += expected.length;
        }
        assertFalse(reader.extractXBlock(block, ring.blocks().size()), "past the last block");
        reader.freeXBlock(block);
        assertEquals(0, reader.closeRingBuffer());
        assertEquals(0, reader.handle);
    }

    @Test
    void unsignedValuesReachJavaZeroExtended() throws IOException {
        RingFileImage ring = new RingFileImage(-1).setIndices(-2, -1);
        ring.header().putInt(128, -1).putInt(8, 1);
        assertEquals(0, reader.openRingBuffer(ring.save(dir.resolve("big.rbf")).toString()));
        assertEquals(4294967294L, reader.getHeadIndex());
        assertEquals(4294967295L, reader.getTailIndex());
        assertEquals(4294967295L, reader.getMaxIndex());
        assertEquals(4294967295L, reader.getStartTime());
        assertEquals(4294967295L, reader.getEndTime());
    }

    @Test
    void blockIndicesAreTheirLow32BitsAndOffsetsPast2GiBFail() throws IOException {
        RingFileImage ring = seismogramRing(100, 120);  // data offset 8192
        assertEquals(0, reader.openRingBuffer(ring.save(dir.resolve("r.rbf")).toString()));
        int block = reader.newXBlock();
        assertTrue(reader.extractXBlock(block, (7L << 32) | 1));
        assertArrayEquals(ring.blockSamples.get(1), reader.getSamplesOfThisXBlock(block));
        assertTrue(reader.extractXBlock(block, 1048576), "wraps to block 0");
        assertArrayEquals(ring.blockSamples.get(0), reader.getSamplesOfThisXBlock(block));
        assertFalse(reader.extractXBlock(block, 524288), "offset 2^31 + 8192");
        reader.freeXBlock(block);
    }

    @Test
    void indicesAreASnapshotButTheHeaderIsReadAfresh() throws IOException {
        RingFileImage ring = seismogramRing(1023, 60);
        Path file = ring.save(dir.resolve("r.rbf"));
        assertEquals(0, reader.openRingBuffer(file.toString()));
        long head = reader.getHeadIndex();
        try (RandomAccessFile raf = new RandomAccessFile(file.toFile(), "rw")) {
            raf.seek(2048 + 263);
            raf.write(le(900));
            raf.seek(128);
            raf.write(le(1234));
        }
        assertEquals(head, reader.getHeadIndex());
        assertEquals(1234, reader.getStartTime());
        try (RandomAccessFile raf = new RandomAccessFile(file.toFile(), "rw")) {
            raf.setLength(100);
        }
        assertEquals(-1, reader.getStartTime());
        assertEquals(-1, reader.getEndTime());
    }

    @Test
    void rateOfZeroGivesNoEndTime() throws IOException {
        RingFileImage ring = new RingFileImage(1023);
        ring.header().putShort(52, (short) 0);
        assertEquals(0, reader.openRingBuffer(ring.save(dir.resolve("r.rbf")).toString()));
        assertEquals(-1, reader.getEndTime());
    }

    /** Every method on an object with no reader, and block address 0, in a child JVM: nothing may crash. */
    @Test
    void noReaderAndNoBlockGiveFailureValues() throws Exception {
        ChildJvm child = ChildJvm.run(NoReaderProbe.class);
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("getHeadIndex=-1 getTailIndex=-1 getMaxIndex=-1 getStartTime=-1 getEndTime=-1"
                + " extractXBlock(block)=false extractXBlock(0)=false getStartTimeOfThisXBlock=0.0"
                + " getEndTimeOfThisXBlock=0.0 getNumberOfSamplesOfThisXBlock=0.0 getSampleRateOfThisXBlock=0.0"
                + " getSamplesOfThisXBlock=null closeRingBuffer=0 closeRingBuffer(again)=0 handle=0 freeXBlock=0\n",
                child.stdout);
    }

    /** A handle or block copied before its free, or made up, is refused rather than followed. */
    @Test
    void staleAndMadeUpAddressesAreRefused() throws Exception {
        ChildJvm child = ChildJvm.run(StaleProbe.class, seismogramRing(1023, 30).save(dir.resolve("r.rbf")).toString());
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("-1 -1 false 0.0 null 0.0 0\n", child.stdout);
    }

    /** Child-JVM probe for {@link #staleAndMadeUpAddressesAreRefused}. */
    public static final class StaleProbe {
        public static void main(String[] args) {
            Zerk32DataRbfReader r = new Zerk32DataRbfReader();
            r.openRingBuffer(args[0]);
            int stale = r.handle;
            int block = r.newXBlock();
            r.extractXBlock(block, 0);
            r.closeRingBuffer();
            r.handle = stale;
            r.freeXBlock(block);
            r.freeXBlock(block);
            // Asked before any new block could take the freed address again.
            String freed = r.getNumberOfSamplesOfThisXBlock(block) + " " + Arrays.toString(r.getSamplesOfThisXBlock(block));
            System.out.println(r.getHeadIndex() + " " + r.getStartTime() + " " + r.extractXBlock(r.newXBlock(), 0) + " "
                    + freed + " " + r.getStartTimeOfThisXBlock(0x10000) + " " + r.closeRingBuffer());
        }
    }

    @Test
    void openFailuresWriteTheirMessagesToStandardOutput() throws Exception {
        Path good = seismogramRing(1023, 30).save(dir.resolve("good.rbf"));
        Path shortFile = Files.write(dir.resolve("short.rbf"), Arrays.copyOf(Files.readAllBytes(good), 2330));
        Path range = damaged(good, "range.rbf", 263, 1024);
        Path index = damaged(damaged(good, "tmp.rbf", 279, 4097), "index.rbf", 275, 8192);
        Path data = damaged(good, "data.rbf", 275, 12288);
        ChildJvm child = ChildJvm.run(OpenProbe.class, dir.resolve("none.rbf").toString(), shortFile.toString(),
                range.toString(), index.toString(), data.toString(), good.toString(), "-null");
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("file not exist\n[rc=-1 handle=false]"
                + "!!RINGBUFFINFO_OFFSET error read here!!!\n[rc=-1 handle=false]"
                + "INdex out of range\n[rc=-1 handle=false]"
                + "RINGBUFFINDEX_OFFSET error \n[rc=-1 handle=false]"
                + "ulDataOffset error \n [rc=-1 handle=false]"
                + "[rc=0 handle=true]"
                + "file not exist\n[rc=-1 handle=true]", child.stdout);
    }

    @Test
    void reopeningAndClosingLeakNoDescriptors() throws IOException {
        Path file = seismogramRing(1023, 30).save(dir.resolve("r.rbf"));
        assertEquals(0, reader.openRingBuffer(file.toString()));
        long before = openDescriptors();
        for (int i = 0; i < 50; i++) assertEquals(0, reader.openRingBuffer(file.toString()));
        assertEquals(before, openDescriptors());
        reader.closeRingBuffer();
        assertEquals(before - 1, openDescriptors());
        assertEquals(0, reader.closeRingBuffer());
        assertEquals(0, reader.handle);
    }

    private static long openDescriptors() throws IOException {
        try (var s = Files.list(Path.of("/proc/self/fd"))) {
            return s.count();
        }
    }

    private static Path damaged(Path from, String name, int offset, int value) throws IOException {
        byte[] b = Files.readAllBytes(from);
        System.arraycopy(le(value), 0, b, RingFileImage.INFO + offset, 4);
        return Files.write(from.resolveSibling(name), b);
    }

    private static byte[] le(int v) {
        return ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(v).array();
    }

    /** Child-JVM probe for {@link #noReaderAndNoBlockGiveFailureValues}. */
    public static final class NoReaderProbe {
        public static void main(String[] args) {
            Zerk32DataRbfReader r = new Zerk32DataRbfReader();
            int block = r.newXBlock();
            // Each value labelled with its method, so that a failure names the method.
            System.out.println("getHeadIndex=" + r.getHeadIndex() + " getTailIndex=" + r.getTailIndex()
                    + " getMaxIndex=" + r.getMaxIndex() + " getStartTime=" + r.getStartTime()
                    + " getEndTime=" + r.getEndTime() + " extractXBlock(block)=" + r.extractXBlock(block, 0)
                    + " extractXBlock(0)=" + r.extractXBlock(0, 0)
                    + " getStartTimeOfThisXBlock=" + r.getStartTimeOfThisXBlock(0)
                    + " getEndTimeOfThisXBlock=" + r.getEndTimeOfThisXBlock(0)
                    + " getNumberOfSamplesOfThisXBlock=" + r.getNumberOfSamplesOfThisXBlock(0)
                    + " getSampleRateOfThisXBlock=" + r.getSampleRateOfThisXBlock(0)
                    + " getSamplesOfThisXBlock=" + Arrays.toString(r.getSamplesOfThisXBlock(0))
                    + " closeRingBuffer=" + r.closeRingBuffer() + " closeRingBuffer(again)=" + r.closeRingBuffer()
                    + " handle=" + r.handle + " freeXBlock=" + freeNothing(r, block));
        }

        private static int freeNothing(Zerk32DataRbfReader r, int block) {
            r.freeXBlock(0);
            r.freeXBlock(block);
            return 0;
        }
    }
}
