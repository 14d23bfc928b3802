package vostrel.tools;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A ring buffer file built in memory: file header at 0, info record at 2048,
 * index area from 4096, then 4096-byte XBlocks of Steim-1 frames.
 */
public final class RingFileImage {
    public static final int INFO = 2048;
    public static final int XBLOCK = 4096;

    private final int maxIndex;
    private final ByteBuffer header = le(134);
    private final ByteBuffer info = le(283);
    private final List<byte[]> blocks = new ArrayList<>();
    /** Samples of every block, in order, as encoded. */
    public final List<int[]> blockSamples = new ArrayList<>();

    public RingFileImage(int maxIndex) {
        this.maxIndex = maxIndex;
        info.putInt(271, maxIndex).putInt(275, dataOffset()).putInt(279, 4096);
        text(13, "CZ", 4);
        text(17, "KRUC", 5);
        text(25, "00", 2);
        text(29, "HHZ", 3);
        header.putFloat(33, 49.0619f).putFloat(37, 16.3919f).putFloat(41, 341f);
        header.putShort(52, (short) 100);
        text(64, "STS2", 4);
        header.putFloat(68, 1f).putFloat(76, 1.5e9f);
        text(80, "STS-2", 28);
        text(108, "counts/(m/s)", 20);
        header.putInt(128, 1_700_000_000);
    }

    public int dataOffset() {
        return 4096 * (2 + Integer.divideUnsigned(maxIndex + 1, 512));
    }

    public ByteBuffer header() { return header; }
    public ByteBuffer info() { return info; }
    public List<byte[]> blocks() { return blocks; }

    public void text(int offset, String s, int width) {
        byte[] b = s.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < width; i++) header.put(offset + i, i < b.length ? b[i] : 0);
    }

    /** One XBlock of as many of samples[from..to) as fit; returns its 4096 bytes. */
    public static byte[] xblock(int[] samples, int from, int to, int previous, double start, double rate, int[] used) {
        byte[] b = new byte[XBLOCK];
        int n = Steim1.encode(samples, from, to, previous, b, 64);
        ByteBuffer h = ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN);
        h.putDouble(20, start).putDouble(50, start + (n - 1) / rate);
        h.putShort(30, (short) n).putShort(32, (short) rate);
        used[0] = n;
        return b;
    }

    /** Appends blocks holding all samples; head becomes the last block, tail 0. */
    public RingFileImage appendSeismogram(int[] samples, double start, double rate) {
        int done = 0;
        int previous = samples.length > 0 ? samples[0] : 0;
        int[] used = new int[1];
        while (done < samples.length) {
            blocks.add(xblock(samples, done, samples.length, previous, start + done / rate, rate, used));
            blockSamples.add(java.util.Arrays.copyOfRange(samples, done, done + used[0]));
            done += used[0];
            previous = samples[done - 1];
        }
        header.putInt(8, header.getInt(8) + samples.length);
        setIndices(blocks.size() - 1, 0);
        return this;
    }

    public RingFileImage setIndices(int head, int tail) {
        info.putInt(263, head).putInt(267, tail);
        return this;
    }

    public byte[] bytes() {
        byte[] out = new byte[dataOffset() + XBLOCK * blocks.size()];
        System.arraycopy(header.array(), 0, out, 0, 134);
        System.arraycopy(info.array(), 0, out, INFO, 283);
        for (int i = 0; i < blocks.size(); i++) System.arraycopy(blocks.get(i), 0, out, dataOffset() + XBLOCK * i, XBLOCK);
        return out;
    }

    public Path save(Path path) throws IOException {
        return Files.write(path, bytes());
    }

    private static ByteBuffer le(int n) {
        return ByteBuffer.allocate(n).order(ByteOrder.LITTLE_ENDIAN);
    }
}
