package vostrel.demo;

/** One component of a recording: its name, start time, rate and samples. */
final class Trace {
    final String channel;
    final double start;
    final double rate;
    final int[] samples;

    Trace(String channel, double start, double rate, int[] samples) {
        this.channel = channel;
        this.start = start;
        this.rate = rate;
        this.samples = samples;
    }

    /** The time of the last sample. */
    double end() {
        return start + (samples.length - 1) / rate;
    }

    /** The SEED id, NET.STA.LOC.CHA. */
    String id() {
        return String.join(".", Demo.NETWORK, Demo.STATION, Demo.LOCATION, channel);
    }

    /** Minimum and maximum of each of `columns` equal slices: what one pixel column shows. */
    int[][] envelope(int columns) {
        int[][] mm = new int[columns][2];
        for (int c = 0; c < columns; c++) {
            int from = (int) ((long) samples.length * c / columns);
            int to = Math.max(from + 1, (int) ((long) samples.length * (c + 1) / columns));
            int lo = Integer.MAX_VALUE, hi = Integer.MIN_VALUE;
            for (int i = from; i < to && i < samples.length; i++) {
                lo = Math.min(lo, samples[i]);
                hi = Math.max(hi, samples[i]);
            }
            mm[c][0] = lo;
            mm[c][1] = hi;
        }
        return mm;
    }

    int peak() {
        int p = 1;
        for (int v : samples) p = Math.max(p, Math.abs(v == Integer.MIN_VALUE ? Integer.MAX_VALUE : v));
        return p;
    }
}
