package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.testsupport.ChildJvm;

/** RbfWrapper on the real JVM with the real acqbridge and ring store; the files read back by Zerk32DataRbfReader. */
class RbfWrapperTest {
    @TempDir
    Path dir;

    private static final int WRAP = 1;

    /**
     * What the reader sees from tail to head of the snapshot it opens: every
     * block decoded and checked against the packet stored with its start time.
     */
    private static List<Integer> readBack(String path, RingPackets data) {
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        assertEquals(0, r.openRingBuffer(path));
        List<Integer> stamps = new ArrayList<>();
        int block = r.newXBlock();
        try {
            long slots = r.getMaxIndex() + 1;
            long count = (r.getHeadIndex() - r.getTailIndex() + slots) % slots + 1;
            for (long i = 0, at = r.getTailIndex(); i < count; i++, at = (at + 1) % slots) {
                assertTrue(r.extractXBlock(block, at), "block " + at);
                int index = data.starts.indexOf(r.getStartTimeOfThisXBlock(block));
                assertTrue(index >= 0, "block " + at + " is a stored packet");
                assertArrayEquals(data.samples.get(index), r.getSamplesOfThisXBlock(block), "samples of packet " + (index + 1));
                assertEquals(data.samples.get(index).length, (int) r.getNumberOfSamplesOfThisXBlock(block));
                assertEquals(100.0, r.getSampleRateOfThisXBlock(block));
                stamps.add(index + 1);
            }
        } finally {
            r.freeXBlock(block);
            r.closeRingBuffer();
        }
        return stamps;
    }

    private static List<Integer> range(int first, int last) {
        List<Integer> v = new ArrayList<>();
        for (int i = first; i <= last; i++) v.add(i);
        return v;
    }

    @Test
    void writtenWrappedRingIsReadAndDecodedByTheReader() {
        String path = dir.resolve("wrapped.rbf").toString();
        RingPackets data = new RingPackets(300, 1);
        RbfWrapper w = new RbfWrapper();
        assertEquals(0, w.createRingBuffer(path, 200, 4096, 2, 2, WRAP));
        assertNotEquals(0, w.handle);
        assertEquals(4096, w.getPacketSize());
        assertEquals(-1, w.newestSequence());
        assertEquals(0, w.setAppendBuffer(16, 0));
        for (byte[] p : data.packets) assertEquals(0, w.addPacket(p));
        assertEquals(0, w.flushAppendBuffer());
        assertEquals(200, w.getPacketCount());
        assertEquals(300, w.newestSequence());
        assertEquals(199, w.getMaxEntry());
        assertEquals(100, w.getOldestEntry());
        assertEquals(99, w.getNewestEntry());
        assertEquals((long) Math.floor(data.starts.get(100)), w.getStartTime());
        assertEquals((long) Math.floor(data.starts.get(100)), w.getIndexTime(100));

        // Read back through the wrapper: in order, byte for byte.
        byte[] buf = new byte[4096];
        for (int i = 100; i < 300; i++) {
            assertEquals(0, w.readNextPacket(buf));
            assertArrayEquals(data.packets.get(i), buf, "packet " + (i + 1));
        }
        assertEquals(4, w.readNextPacket(buf));
        // Find by time: the packet in which an instant falls, then the ones after it.
        double t = data.starts.get(150) + 1.5;
        assertEquals(0, w.findFirstPacket(buf, (long) t, (long) t + 1));
        assertEquals(151, RingPackets.stampOf(buf));
        assertEquals(150, w.getLastExtracted());  // the slot of packet 151
        assertEquals(0, w.closeRingBuffer());
        assertEquals(0, w.handle);

        // The reader, on the closed file and on one opened by the wrapper again.
        assertEquals(range(101, 300), readBack(path, data));
        assertEquals(0, w.openRingBuffer(path, 0));
        assertEquals(range(101, 300), readBack(path, data));
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        assertEquals(0, r.openRingBuffer(path));
        long sampleCount = 0;
        for (int i = 100; i < 300; i++) sampleCount += data.samples.get(i).length;
        assertEquals((long) Math.floor(data.starts.get(100)), r.getStartTime());
        assertEquals((long) Math.floor(data.starts.get(100)) + (sampleCount - 1) / 100, r.getEndTime());
        r.closeRingBuffer();

        // A calibration record describes the sensor; the Y-file header of the ring shows it.
        ByteBuffer cal = ByteBuffer.allocate(128).order(ByteOrder.LITTLE_ENDIAN);
        cal.putInt(0, 1_700_000_000).putFloat(4, 1.5e9f).putFloat(8, 1f).putFloat(12, 49.0619f)
                .putFloat(16, 16.3919f).putFloat(20, 341f);
        cal.put(24, "STS2".getBytes(StandardCharsets.US_ASCII));
        cal.put(28, "STS-2".getBytes(StandardCharsets.US_ASCII));
        cal.put(56, "counts/(m/s)".getBytes(StandardCharsets.US_ASCII));
        assertEquals(0, w.addSohCal(cal.array()));
        YFile y = new YFile(w.readYFileHeader());
        assertNotEquals(0, y.handle);
        assertEquals("KRUC 00HHZ", y.getStationID());
        assertEquals("CZ", y.getNetworkID());
        assertEquals("HHZ", y.getOrientation());
        assertEquals("STS-2", y.getSensorType());
        assertEquals("counts/(m/s)", y.getSensitivityUnits());
        assertEquals("STS2.rsp", y.getResponseFile());
        assertEquals(1.5e9, y.getSensitivity(), 1e3);
        assertEquals(49.0619f, (float) y.getLatitude());
        assertEquals("No site name", y.getStationName());
        y.dispose();
        assertEquals(0, y.handle);
        assertEquals(0, w.closeRingBuffer());
        assertEquals(0, w.readYFileHeader());  // no handle: nothing made
    }

    @Test
    void statusesAndHandleWithTheRealStore() {
        RbfWrapper w = new RbfWrapper();
        w.handle = 0;
        assertEquals(1, w.closeRingBuffer());  // bad handle, passed through
        assertEquals(0, w.handle);
        assertEquals(1, w.addPacket(new byte[4096]));
        assertEquals(-1, w.newestSequence());
        assertEquals(0, w.getMaxEntry());
        assertEquals(0L, w.getIndexTime(0));
        assertEquals(4, w.openRingBuffer(dir.resolve("missing.rbf").toString(), 0));
        assertEquals(0, w.handle);
        assertEquals(2, w.openRingBuffer(null, 0));

        String path = dir.resolve("small.rbf").toString();
        assertEquals(0, w.createRingBuffer(path, 3, 0, 1, 1, 0));
        assertEquals(2, w.addPacket(new byte[4095]));  // shorter than a packet: never reaches the store
        assertEquals(2, w.addPacket(null));
        assertEquals(2, w.addSohLabel(0, new byte[31]));
        RingPackets data = new RingPackets(4, 2);
        for (int i = 0; i < 3; i++) assertEquals(0, w.addPacket(data.packets.get(i)));
        assertEquals(3, w.addPacket(data.packets.get(3)));  // full, wrapping off
        assertEquals(0, w.setWrap(true));
        assertEquals(0, w.addPacket(data.packets.get(3)));
        assertEquals(4, w.newestSequence());
        byte[] label = new byte[32];
        System.arraycopy("GPS lock".getBytes(StandardCharsets.US_ASCII), 0, label, 0, 8);
        assertEquals(0, w.addSohLabel(0, label));
        byte[] back = new byte[40];
        assertEquals(0, w.readSohLabel(0, back));
        assertEquals("GPS lock", new String(back, 0, 8, StandardCharsets.US_ASCII));
        assertEquals(4, w.readSohCal(0, new byte[128]));
        assertEquals(0, w.closeRingBuffer());
        assertEquals(0, w.getMaxEntry());
    }

    @Test
    void damagedFilesAreRefused() throws Exception {
        RbfWrapper w = new RbfWrapper();
        Path junk = dir.resolve("junk.rbf");
        byte[] noise = new byte[50_000];
        new Random(3).nextBytes(noise);
        Files.write(junk, noise);
        assertEquals(6, w.openRingBuffer(junk.toString(), 0));
        assertEquals(0, w.handle);

        String path = dir.resolve("cut.rbf").toString();
        assertEquals(0, w.createRingBuffer(path, 50, 0, 0, 0, WRAP));
        RingPackets data = new RingPackets(10, 4);
        for (byte[] p : data.packets) assertEquals(0, w.addPacket(p));
        assertEquals(0, w.closeRingBuffer());
        try (var ch = java.nio.channels.FileChannel.open(Path.of(path), java.nio.file.StandardOpenOption.WRITE)) {
            ch.truncate(ch.size() - 8192);
        }
        assertEquals(6, w.openRingBuffer(path, 0));
        assertEquals(0, w.handle);
    }

    @Test
    void readerOpensWhileAnotherProcessAppendsAndNothingAcknowledgedIsLostWhenItIsKilled() throws Exception {
        String path = dir.resolve("live.rbf").toString();
        int total = 400;
        RingPackets data = new RingPackets(total, 7);  // the writer's packets
        List<String> cmd = List.of(ChildJvm.javaExecutable().toString(),
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), RingWriterMain.class.getName(),
                path, "1000", Integer.toString(total), "2");
        Process writer = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        BufferedReader out = new BufferedReader(new InputStreamReader(writer.getInputStream(), StandardCharsets.UTF_8));
        assertEquals("created", out.readLine());
        int acked = 0;
        int snapshots = 0;
        while (acked < total / 2) {
            String line = out.readLine();
            assertTrue(line != null && line.startsWith("ack "), String.valueOf(line));
            acked = Integer.parseInt(line.substring(4));
            if (acked % 20 == 0) {
                // A snapshot: the reader opens and every block from tail to head is a stored packet, in order.
                List<Integer> seen = readBack(path, data);
                assertTrue(seen.size() >= acked, "snapshot holds " + seen.size() + " of " + acked + " acknowledged");
                assertEquals(range(1, seen.size()), seen);
                snapshots++;
            }
        }
        writer.toHandle().destroyForcibly();  // SIGKILL in the middle of appending; its output stays readable
        assertTrue(writer.waitFor(30, TimeUnit.SECONDS));
        String line;
        while ((line = out.readLine()) != null) if (line.startsWith("ack ")) acked = Integer.parseInt(line.substring(4));
        assertTrue(snapshots >= 10);

        RbfWrapper w = new RbfWrapper();
        assertEquals(0, w.openRingBuffer(path, 0));
        int newest = w.newestSequence();
        assertTrue(newest >= acked && newest < total, newest + " stored, " + acked + " acknowledged");
        byte[] buf = new byte[4096];
        for (int i = 0; i < newest; i++) {
            assertEquals(0, w.readNextPacket(buf));
            assertArrayEquals(data.packets.get(i), buf);
        }
        assertEquals(0, w.closeRingBuffer());
        assertEquals(range(1, newest), readBack(path, data));
    }
}
