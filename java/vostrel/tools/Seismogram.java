package vostrel.tools;

import java.util.SplittableRandom;

/** Synthetic seismograms: microseism noise, a local event with P and S arrivals, and coda. */
public final class Seismogram {
    private Seismogram() {}

    /** Microseisms as a few waves of random frequency in this band (Hz) and random phase. */
    private static final double MICROSEISM_LOW = 0.10, MICROSEISM_HIGH = 0.35;
    private static final int MICROSEISM_WAVES = 8;
    private static final double MICROSEISM_RMS = 230;

    /**
     * One component with the S arrival four times as large as the P arrival.
     *
     * @param rate samples per second
     * @param seconds length
     * @param pArrival P arrival in seconds from the start (S follows 15 s later)
     * @param peak S peak amplitude in counts
     * @param seed noise seed: any two seeds give independent noise
     */
    public static int[] make(double rate, double seconds, double pArrival, double peak, long seed) {
        return make(rate, seconds, pArrival, 0.25 * peak, peak, seed);
    }

    /**
     * One component of a recording, with the P and S arrivals of the size they have on it (P is strongest on
     * the vertical, S on the horizontals).
     *
     * @param pPeak P peak amplitude in counts
     * @param sPeak S peak amplitude in counts
     */
    public static int[] make(double rate, double seconds, double pArrival, double pPeak, double sPeak, long seed) {
        int n = (int) (seconds * rate);
        // SplittableRandom mixes its seed: neighbouring seeds do not start alike, as java.util.Random's do.
        SplittableRandom rng = new SplittableRandom(seed);
        double[] freq = new double[MICROSEISM_WAVES], phase = new double[MICROSEISM_WAVES];
        for (int k = 0; k < MICROSEISM_WAVES; k++) {
            freq[k] = MICROSEISM_LOW + (MICROSEISM_HIGH - MICROSEISM_LOW) * rng.nextDouble();
            phase[k] = 2 * Math.PI * rng.nextDouble();
        }
        double waveAmplitude = MICROSEISM_RMS * Math.sqrt(2.0 / MICROSEISM_WAVES);
        double pPhase = 2 * Math.PI * rng.nextDouble(), sPhase = 2 * Math.PI * rng.nextDouble();
        int[] out = new int[n];
        double brown = 0;
        double sArrival = pArrival + 15.0;
        for (int i = 0; i < n; i++) {
            double t = i / rate;
            double v = 0;
            for (int k = 0; k < MICROSEISM_WAVES; k++) {
                v += waveAmplitude * Math.sin(2 * Math.PI * freq[k] * t + phase[k]);
            }
            brown = 0.995 * brown + rng.nextGaussian() * 3.0;
            v += brown + rng.nextGaussian() * 4.0;
            if (t >= pArrival) {
                double tp = t - pArrival;
                v += pPeak * Math.exp(-tp / 6) * Math.sin(2 * Math.PI * 6 * tp + pPhase) * (1 - Math.exp(-tp * 8));
            }
            if (t >= sArrival) {
                double ts = t - sArrival;
                v += sPeak * Math.exp(-ts / 12) * Math.sin(2 * Math.PI * 2.5 * ts + sPhase + 0.3 * rng.nextGaussian())
                        * (1 - Math.exp(-ts * 4));
            }
            out[i] = (int) Math.round(v);
        }
        return out;
    }
}
