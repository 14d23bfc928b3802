package vostrel.tools;

import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** The synthetic seismogram's noise: any two seeds, neighbours too, give independent components. */
class SeismogramTest {
    static double correlation(int[] a, int[] b) {
        double ma = 0, mb = 0;
        for (int i = 0; i < a.length; i++) {
            ma += a[i];
            mb += b[i];
        }
        ma /= a.length;
        mb /= b.length;
        double ab = 0, aa = 0, bb = 0;
        for (int i = 0; i < a.length; i++) {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i] - mb) * (b[i] - mb);
        }
        return ab / Math.sqrt(aa * bb);
    }

    @Test
    void neighbouringSeedsGiveIndependentNoise() {
        // Ten minutes of noise only (the event after the end), seeds side by side as the demo's components use.
        double sum = 0, worst = 0;
        int pairs = 0;
        for (long seed = 1; seed <= 40; seed++) {
            int[] a = Seismogram.make(20, 600, 1e9, 1e6, seed), b = Seismogram.make(20, 600, 1e9, 1e6, seed + 1);
            double r = Math.abs(correlation(a, b));
            sum += r;
            worst = Math.max(worst, r);
            pairs++;
        }
        double mean = sum / pairs;
        assertTrue(mean < 0.1, "mean |correlation| " + mean);
        assertTrue(worst < 0.35, "largest |correlation| " + worst);
    }
}
