package vostrel.demo;

import java.util.ArrayList;
import java.util.List;

/** Ticks at round numbers of counts for an amplitude axis. */
final class CountAxis {
    private CountAxis() {}

    /** A step of 1, 2 or 5 times a power of ten that puts at most `wanted` ticks between 0 and `peak`. */
    static long step(long peak, int wanted) {
        long magnitude = 1;
        while (true) {
            for (long m : new long[] {1, 2, 5}) {
                if (peak / (m * magnitude) <= wanted) return m * magnitude;
            }
            magnitude *= 10;
        }
    }

    /** Tick values from -peak to peak, 0 among them. */
    static List<Long> ticks(long peak, int wanted) {
        long step = step(peak, wanted);
        List<Long> out = new ArrayList<>();
        for (long v = -(peak / step) * step; v <= peak; v += step) out.add(v);
        return out;
    }

    static String label(long counts) {
        return String.format("%,d", counts);
    }
}
