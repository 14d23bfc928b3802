package vostrel.tools;

import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.Signals;

/** The synthetic seismogram's noise: any two seeds, neighbours too, give independent components. */
class SeismogramTest {
    @Test
    void neighbouringSeedsGiveIndependentNoise() {
        // Ten minutes of noise only (the event after the end), seeds side by side as the demo's components use.
        double sum = 0, worst = 0;
        int pairs = 0;
        for (long seed = 1; seed <= 40; seed++) {
            int[] a = Seismogram.make(20, 600, 1e9, 1e6, seed), b = Seismogram.make(20, 600, 1e9, 1e6, seed + 1);
            double r = Math.abs(Signals.correlation(a, b));
            sum += r;
            worst = Math.max(worst, r);
            pairs++;
        }
        double mean = sum / pairs;
        assertTrue(mean < 0.1, "mean |correlation| " + mean);
        assertTrue(worst < 0.35, "largest |correlation| " + worst);
    }
}
