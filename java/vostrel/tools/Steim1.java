package vostrel.tools;

/**
 * Steim-1 compression of samples into the 63 frames (4032 bytes) behind an
 * XBlock header, with little-endian words, as the acquisition side writes them.
 */
public final class Steim1 {
    public static final int FRAMES_BYTES = 63 * 64;

    private Steim1() {}

    /**
     * Encodes as many of samples[from..to) as fit into frames[off..off+4032).
     * The first difference is taken from {@code previous}, the sample before
     * the block. Returns the number of samples encoded.
     */
    public static int encode(int[] samples, int from, int to, int previous, byte[] frames, int off) {
        java.util.Arrays.fill(frames, off, off + FRAMES_BYTES, (byte) 0);
        int i = from;
        for (int f = 0; f < 63 && i < to; f++) {
            int frame = off + 64 * f;
            int codes = 0;
            for (int j = (f == 0 ? 3 : 1); j < 16 && i < to; j++) {
                int w = frame + 4 * j;
                int code;
                if (i + 4 <= to && fits8(samples, i, 4, previous, from)) {
                    code = 1;
                    for (int k = 0; k < 4; k++) frames[w + k] = (byte) diff(samples, i + k, previous, from);
                    i += 4;
                } else if (i + 2 <= to && fits16(samples, i, previous, from)) {
                    code = 2;
                    put32(frames, w, (diff(samples, i, previous, from) & 0xFFFF) | (diff(samples, i + 1, previous, from) << 16));
                    i += 2;
                } else {
                    code = 3;
                    put32(frames, w, diff(samples, i, previous, from));
                    i += 1;
                }
                codes |= code << (30 - 2 * j);
            }
            put32(frames, frame, codes);
        }
        if (i > from) {
            put32(frames, off + 4, samples[from]);
            put32(frames, off + 8, samples[i - 1]);
        }
        return i - from;
    }

    private static int diff(int[] s, int i, int previous, int from) {
        return s[i] - (i == from ? previous : s[i - 1]);
    }

    private static boolean fits8(int[] s, int i, int n, int previous, int from) {
        for (int k = 0; k < n; k++) {
            int d = diff(s, i + k, previous, from);
            if (d < -128 || d > 127) return false;
        }
        return true;
    }

    private static boolean fits16(int[] s, int i, int previous, int from) {
        for (int k = 0; k < 2; k++) {
            int d = diff(s, i + k, previous, from);
            if (d < -32768 || d > 32767) return false;
        }
        return true;
    }

    static void put32(byte[] b, int off, int v) {
        b[off] = (byte) v;
        b[off + 1] = (byte) (v >>> 8);
        b[off + 2] = (byte) (v >>> 16);
        b[off + 3] = (byte) (v >>> 24);
    }
}
