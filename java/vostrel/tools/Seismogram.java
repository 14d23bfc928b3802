package vostrel.tools;

import java.util.Random;

/** Synthetic seismograms: microseism noise, a local event with P and S arrivals, and coda. */
public final class Seismogram {
    private Seismogram() {}

    /**
     * @param rate samples per second
     * @param seconds length
     * @param pArrival P arrival in seconds from the start (S follows 15 s later)
     * @param peak S peak amplitude in counts
     * @param seed noise seed; components differ by seed
     */
    public static int[] make(double rate, double seconds, double pArrival, double peak, long seed) {
        int n = (int) (seconds * rate);
        Random rng = new Random(seed);
        int[] out = new int[n];
        double brown = 0;
        double sArrival = pArrival + 15.0;
        double phase = rng.nextDouble() * Math.PI;
        for (int i = 0; i < n; i++) {
            double t = i / rate;
            brown = 0.995 * brown + rng.nextGaussian() * 3.0;
            double v = 300 * Math.sin(2 * Math.PI * 0.15 * t + phase) + 120 * Math.sin(2 * Math.PI * 0.31 * t + 1)
                    + brown + rng.nextGaussian() * 4.0;
            if (t >= pArrival) {
                double tp = t - pArrival;
                v += 0.25 * peak * Math.exp(-tp / 6) * Math.sin(2 * Math.PI * 6 * tp + phase) * (1 - Math.exp(-tp * 8));
            }
            if (t >= sArrival) {
                double ts = t - sArrival;
                v += peak * Math.exp(-ts / 12) * Math.sin(2 * Math.PI * 2.5 * ts + phase + 0.3 * rng.nextGaussian())
                        * (1 - Math.exp(-ts * 4));
            }
            out[i] = (int) Math.round(v);
        }
        return out;
    }
}
