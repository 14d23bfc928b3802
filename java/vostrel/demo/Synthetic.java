package vostrel.demo;

import java.util.List;
import java.util.SplittableRandom;
import java.util.function.DoubleUnaryOperator;

/**
 * Synthetic ground velocity at a three-component broadband station, in counts: microseisms and local
 * earthquakes, all following from one seed.
 *
 * <p>An earthquake follows the stochastic method (Boore 1983): Gaussian noise whose spectrum is that of the
 * Brune (1970) omega-squared source, in ground velocity f / (1 + (f/fc)^2) with the corner frequency fc of
 * the magnitude at a stress drop of 30 bar, attenuated along the ray (exp(-pi f T / Q(f)) for the travel
 * time T) and under the site (kappa), under the envelope of each wave. The P wave is emergent and weak, the
 * S wave stronger and short, and the coda is single back-scattering (Aki and Chouet 1975): t^-1 exp(-pi f t /
 * Qc(f)) from the origin time, in three frequency bands that each decay at their own rate, so the coda
 * reddens as it fades. The waves arrive along a straight ray through a uniform crust from the hypocentral
 * distance. P is polarised along the ray, steep at the station (strongest on the vertical); S across it,
 * SH on the transverse and SV mostly radial (strongest on the horizontals). The size is the local
 * magnitude's: the larger horizontal, seen through a Wood-Anderson seismometer, peaks at Richter's amplitude
 * with Hutton and Boore's (1987) distance correction.
 *
 * <p>Microseisms: Gaussian noise with the spectrum of the secondary microseism peak near 0.2 Hz, its own on
 * each component, over a floor of noise up to the digitizer's anti-alias corner.
 */
final class Synthetic {
    static final double VP = 6.0, VS = 3.5;  // km/s, a uniform crust
    /** Counts per m/s: the sensitivity that the calibration record states. */
    static final double COUNTS_PER_M_PER_S = 1.5e9;
    static final double STRESS_DROP_BAR = 30, KAPPA = 0.03;
    static final double MICROSEISM_RMS = 700, FLOOR_RMS = 60;  // counts: a quiet inland station

    /** Components in the order of their channels. */
    static final int Z = 0, N = 1, E = 2;

    /** A local earthquake as the station sees it. */
    record Quake(double origin, double magnitude, double distanceKm, double backazimuthDeg) {
        double pTravel() {
            return distanceKm / VP;
        }

        double sTravel() {
            return distanceKm / VS;
        }

        double pArrival() {
            return origin + pTravel();
        }

        double sArrival() {
            return origin + sTravel();
        }

        /** Brune's corner frequency of the S wave, with the moment magnitude taken as the local one. */
        double cornerHz() {
            double moment = Math.pow(10, 1.5 * magnitude + 16.1);  // dyne cm
            return 4.906e6 * VS * Math.cbrt(STRESS_DROP_BAR / moment);
        }

        /** Richter's Wood-Anderson amplitude (mm) at this distance, Hutton and Boore's correction. */
        double woodAndersonMm() {
            double logA0 = 1.11 * Math.log10(distanceKm / 100) + 0.00189 * (distanceKm - 100) + 3.0;
            return Math.pow(10, magnitude - logA0);
        }

        /** The seconds after the origin that its coda takes to sink into the noise, with a margin. */
        double lasting() {
            return sTravel() + 60 + 40 * Math.max(0, magnitude - 2);
        }
    }

    private Synthetic() {}

    /**
     * Ground velocity in counts, Z, N and E (the first `components` of them), from `start` for `seconds` at
     * `rate`: microseisms and the quakes that reach into that time.
     */
    static int[][] record(double start, double seconds, double rate, List<Quake> quakes, int components, long seed) {
        int n = (int) Math.round(seconds * rate);
        SplittableRandom rng = new SplittableRandom(seed);
        double[][] v = new double[components][];
        for (int k = 0; k < components; k++) {
            v[k] = shapedNoise(n, rate, Synthetic::microseismSpectrum, rng.split());
            double[] floor = shapedNoise(n, rate, f -> antiAlias(f, rate), rng.split());
            for (int i = 0; i < n; i++) v[k][i] = MICROSEISM_RMS * v[k][i] + FLOOR_RMS * floor[i];
        }
        for (Quake q : quakes) {
            SplittableRandom own = rng.split();
            if (q.origin() + q.lasting() < start || q.origin() > start + seconds) continue;
            int from = (int) Math.floor((q.origin() - start) * rate);
            double[][] w = quake(q, rate, (int) Math.ceil(q.lasting() * rate), from / rate + start - q.origin(), own);
            for (int k = 0; k < components; k++) {
                for (int i = Math.max(0, -from); i < w[k].length && from + i < n; i++) v[k][from + i] += w[k][i];
            }
        }
        int[][] out = new int[components][n];
        for (int k = 0; k < components; k++) {
            for (int i = 0; i < n; i++) out[k][i] = (int) Math.round(v[k][i]);
        }
        return out;
    }

    /**
     * The three components of one quake in counts, `n` samples from `offset` seconds after its origin (the
     * time of the sample before or at the origin).
     */
    private static double[][] quake(Quake q, double rate, int n, double offset, SplittableRandom rng) {
        double fc = q.cornerHz(), tp = q.pTravel(), ts = q.sTravel();
        // Q of S waves 180 f^0.6, of P waves 1.5 times that; of the coda 150 f^0.8.
        double[] p = shapedNoise(n, rate, f -> source(f, 1.5 * fc, tp, 270, rate), rng.split());
        double[] sh = shapedNoise(n, rate, f -> source(f, fc, ts, 180, rate), rng.split());
        double[] sv = shapedNoise(n, rate, f -> source(f, fc, ts, 180, rate), rng.split());
        double[] bands = {1.5, 3, 6};
        double[][][] coda = new double[3][bands.length][];
        for (int k = 0; k < 3; k++) {
            for (int b = 0; b < bands.length; b++) {
                double centre = bands[b];
                coda[k][b] = shapedNoise(n, rate, f -> source(f, fc, ts, 180, rate) * octave(f, centre), rng.split());
            }
        }
        // Incidence at the surface from the vertical: steep, as the low velocities near it bend the ray.
        double incP = Math.toRadians(20), incS = Math.toRadians(15), baz = Math.toRadians(q.backazimuthDeg());
        // The direction of travel: away from the source, which lies towards the backazimuth.
        double radialN = -Math.cos(baz), radialE = -Math.sin(baz);
        double[][] w = new double[3][n];
        for (int i = 0; i < n; i++) {
            double t = offset + i / rate;  // since the origin
            double pe = 0.22 * pEnvelope(t - tp), se = sEnvelope(t - ts);
            double pz = Math.cos(incP) * p[i] * pe, pr = Math.sin(incP) * p[i] * pe;
            double svz = -Math.sin(incS) * 0.7 * sv[i] * se, svr = Math.cos(incS) * 0.7 * sv[i] * se;
            double shT = sh[i] * se;
            w[Z][i] = pz + svz;
            w[N][i] = (pr + svr) * radialN + shT * -radialE;
            w[E][i] = (pr + svr) * radialE + shT * radialN;
            for (int k = 0; k < 3; k++) {
                double c = 0;
                for (int b = 0; b < bands.length; b++) c += coda[k][b][i] * codaEnvelope(t, ts, bands[b]);
                w[k][i] += (k == Z ? 0.8 : 1.0) * c;
            }
        }
        double scale = q.woodAndersonMm() / woodAndersonPeakMm(w, rate);
        for (double[] c : w) {
            for (int i = 0; i < n; i++) c[i] *= scale;
        }
        return w;
    }

    /** Emergent: a weak first motion that builds over a second or two, then the P coda. */
    private static double pEnvelope(double tau) {
        if (tau < 0) return 0;
        return (1 - Math.exp(-tau / 0.04)) * (0.2 + 0.8 * (1 - Math.exp(-tau / 1.2))) * Math.exp(-tau / 4);
    }

    /** Sharper, and as long as the source lasts with the path's spreading of it. */
    private static double sEnvelope(double tau) {
        return tau < 0 ? 0 : (1 - Math.exp(-tau / 0.08)) * Math.exp(-tau / 2.5);
    }

    /** Single back-scattering from the origin time t, taking over from the direct S within seconds. */
    private static double codaEnvelope(double t, double ts, double f) {
        if (t < ts) return 0;
        double qc = 150 * Math.pow(f, 0.8);
        return 0.35 * (1 - Math.exp(-(t - ts) / 2)) * ts / t * Math.exp(-Math.PI * f * (t - ts) / qc);
    }

    /** The Brune source in ground velocity with the path's and the site's attenuation, and the anti-alias filter. */
    private static double source(double f, double fc, double travel, double q0, double rate) {
        if (f <= 0) return 0;
        double q = q0 * Math.pow(f, 0.6);
        return f / (1 + (f / fc) * (f / fc)) * Math.exp(-Math.PI * f * travel / q) * Math.exp(-Math.PI * KAPPA * f)
                * antiAlias(f, rate);
    }

    /** One octave about its centre, smoothly: a Gaussian in log frequency. */
    private static double octave(double f, double centre) {
        if (f <= 0) return 0;
        double x = Math.log(f / centre) / Math.log(2);
        return Math.exp(-2 * x * x);
    }

    /** The secondary microseism peak near 0.2 Hz and a weaker primary one near 0.07 Hz. */
    private static double microseismSpectrum(double f) {
        if (f <= 0) return 0;
        double secondary = Math.log(f / 0.2), primary = Math.log(f / 0.07);
        return Math.exp(-secondary * secondary / (2 * 0.3 * 0.3)) + 0.3 * Math.exp(-primary * primary / (2 * 0.2 * 0.2));
    }

    /** A digitizer's anti-alias filter: flat to 40% of the rate, nothing from the Nyquist frequency on. */
    private static double antiAlias(double f, double rate) {
        double x = (f / rate - 0.4) / 0.1;
        return x <= 0 ? 1 : x >= 1 ? 0 : 0.5 * (1 + Math.cos(Math.PI * x));
    }

    /** Gaussian noise of `n` samples with this amplitude spectrum, scaled to an rms of 1. */
    private static double[] shapedNoise(int n, double rate, DoubleUnaryOperator spectrum, SplittableRandom rng) {
        int size = Integer.highestOneBit(Math.max(1, n - 1)) << 1;
        double[] re = new double[size], im = new double[size];
        for (int i = 0; i < size; i++) re[i] = rng.nextGaussian();
        Fft.transform(re, im, false);
        for (int k = 0; k < size; k++) {
            double a = spectrum.applyAsDouble(Math.min(k, size - k) * rate / size);
            re[k] *= a;
            im[k] *= a;
        }
        Fft.transform(re, im, true);
        double sum = 0;
        for (int i = 0; i < n; i++) sum += re[i] * re[i];
        double rms = Math.sqrt(sum / n);
        double[] out = new double[n];
        for (int i = 0; i < n; i++) out[i] = rms > 0 ? re[i] / rms : 0;
        return out;
    }

    /**
     * The larger horizontal's peak through a Wood-Anderson seismometer (natural period 0.8 s, damping 0.7,
     * magnification 2080), in mm for ground velocity in m/s.
     */
    private static double woodAndersonPeakMm(double[][] w, double rate) {
        double peak = 0;
        for (int k : new int[] {N, E}) {
            int size = Integer.highestOneBit(Math.max(1, w[k].length - 1)) << 2;  // room against wrap-around
            double[] re = new double[size], im = new double[size];
            System.arraycopy(w[k], 0, re, 0, w[k].length);
            Fft.transform(re, im, false);
            double w0 = 2 * Math.PI / 0.8, h = 0.7;
            for (int j = 0; j < size; j++) {
                double f = (j <= size / 2 ? j : j - size) * rate / size;
                double om = 2 * Math.PI * f;
                // Displacement (velocity / i om) through -G om^2 / (w0^2 - om^2 + 2 i h w0 om), in mm:
                // G i om / D for the velocity.
                double dRe = w0 * w0 - om * om, dIm = 2 * h * w0 * om;
                double g = 2080 * 1000 * om / (dRe * dRe + dIm * dIm);
                double gRe = g * dIm, gIm = g * dRe;
                double r = re[j] * gRe - im[j] * gIm, i = re[j] * gIm + im[j] * gRe;
                re[j] = r;
                im[j] = i;
            }
            Fft.transform(re, im, true);
            for (int i = 0; i < w[k].length; i++) peak = Math.max(peak, Math.abs(re[i]));
        }
        return peak / COUNTS_PER_M_PER_S;
    }

    /** An in-place radix-2 fast Fourier transform; the inverse divides by the length. */
    static final class Fft {
        private Fft() {}

        static void transform(double[] re, double[] im, boolean inverse) {
            int n = re.length;
            for (int i = 1, j = 0; i < n; i++) {
                int bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1) j ^= bit;
                j ^= bit;
                if (i < j) {
                    double t = re[i];
                    re[i] = re[j];
                    re[j] = t;
                    t = im[i];
                    im[i] = im[j];
                    im[j] = t;
                }
            }
            for (int len = 2; len <= n; len <<= 1) {
                double angle = 2 * Math.PI / len * (inverse ? 1 : -1);
                double wRe = Math.cos(angle), wIm = Math.sin(angle);
                for (int i = 0; i < n; i += len) {
                    double uRe = 1, uIm = 0;
                    for (int j = 0; j < len / 2; j++) {
                        int a = i + j, b = a + len / 2;
                        double xRe = re[b] * uRe - im[b] * uIm, xIm = re[b] * uIm + im[b] * uRe;
                        re[b] = re[a] - xRe;
                        im[b] = im[a] - xIm;
                        re[a] += xRe;
                        im[a] += xIm;
                        double t = uRe * wRe - uIm * wIm;
                        uIm = uRe * wIm + uIm * wRe;
                        uRe = t;
                    }
                }
            }
            if (inverse) {
                for (int i = 0; i < n; i++) {
                    re[i] /= n;
                    im[i] /= n;
                }
            }
        }
    }
}
