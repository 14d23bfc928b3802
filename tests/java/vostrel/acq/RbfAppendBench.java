package vostrel.acq;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;

/**
 * Append loop through the JVM: RbfWrapper.addPacket (unbuffered and with a
 * 64-packet append buffer) against a plain FileChannel write of the same
 * 4096-byte packets to a file of the same size, in the same run. Medians of
 * several runs, in ns per packet. Not a test; see docs/performance-ringstore.md.
 */
public final class RbfAppendBench {
    private static final int SLOTS = 4096;
    private static final int PACKETS = 20000;
    private static final int RUNS = 7;

    private RbfAppendBench() {}

    interface Loop {
        long run(Path dir) throws IOException;
    }

    public static void main(String[] args) throws IOException {
        Path dir = Files.createTempDirectory("rbf-bench");
        RingPackets data = new RingPackets(64, 9);
        Loop plain = d -> {
            Path f = d.resolve("plain.bin");
            try (FileChannel ch = FileChannel.open(f, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING)) {
                long t0 = System.nanoTime();
                for (int i = 0; i < PACKETS; i++) {
                    ch.write(ByteBuffer.wrap(data.packets.get(i % 64)), (long) (i % SLOTS) * 4096);
                }
                return System.nanoTime() - t0;
            } finally {
                Files.deleteIfExists(f);
            }
        };
        Loop unbuffered = d -> ring(d, data, 0);
        Loop buffered = d -> ring(d, data, 64);
        for (int warm = 0; warm < 2; warm++) {
            plain.run(dir);
            unbuffered.run(dir);
            buffered.run(dir);
        }
        double p = median(plain, dir), u = median(unbuffered, dir), b = median(buffered, dir);
        System.out.printf("plain FileChannel write   %8.0f ns/packet%n", p);
        System.out.printf("addPacket, no buffer      %8.0f ns/packet  %.2fx plain%n", u, u / p);
        System.out.printf("addPacket, buffer of 64   %8.0f ns/packet  %.2fx plain%n", b, b / p);
        Files.deleteIfExists(dir);
    }

    private static long ring(Path d, RingPackets data, int buffer) throws IOException {
        Path f = d.resolve("ring.rbf");
        RbfWrapper w = new RbfWrapper();
        if (w.createRingBuffer(f.toString(), SLOTS, 4096, 0, 0, 3) != 0 || w.setAppendBuffer(buffer, 0) != 0) {
            throw new IOException("create failed");
        }
        long t0 = System.nanoTime();
        for (int i = 0; i < PACKETS; i++) {
            if (w.addPacket(data.packets.get(i % 64)) != 0) throw new IOException("add failed");
        }
        long t = System.nanoTime() - t0;
        w.closeRingBuffer();
        Files.deleteIfExists(f);
        return t;
    }

    private static double median(Loop loop, Path dir) throws IOException {
        double[] ns = new double[RUNS];
        for (int i = 0; i < RUNS; i++) ns[i] = (double) loop.run(dir) / PACKETS;
        Arrays.sort(ns);
        return ns[RUNS / 2];
    }
}
