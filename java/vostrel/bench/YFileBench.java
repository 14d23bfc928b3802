package vostrel.bench;

import java.util.Arrays;
import java.util.Locale;

import vostrel.acq.YFile;

/**
 * The setters and dispose of {@link YFile} through the real JVM, measured
 * JMH-style (warm-up passes, then measured passes, median reported) beside an
 * empty native call and beside references of the bench library: the same
 * setter without any check of the record, and as it was before the
 * writable-memory check. The passes of all modes alternate in one JVM.
 *
 * <pre>
 *   YFileBench [WARMUPS [PASSES [MODE,MODE...]]]
 * </pre>
 *
 * Modes that need no bench library (SETTERS, FLOAT_SETTER, GETTER, DISPOSE)
 * also run against another build of the product libraries.
 *
 * A run ends with one line {@code yfile_<mode>_ns_per_call_median=N} per mode.
 */
public final class YFileBench {
    /** Rounds of the nine text setters per pass: 45 000 setter calls. */
    static final int ROUNDS = 5_000;
    static final int TEXT_SETTERS = 9;
    /** Records made beforehand and disposed per pass. */
    static final int RECORDS = 5_000;
    private static final String[] VALUES = {
        "KRUC", "BHZ", "CZ", "vault 2 m below ground", "STS-2", "Steim1", "m/s", "V", "KRUC_BHZ.rsp"};

    private YFileBench() {}

    enum Mode {
        EMPTY("empty native call with a setter's arguments", ROUNDS * TEXT_SETTERS),
        SETTERS("the nine text setters of YFile", ROUNDS * TEXT_SETTERS),
        UNCHECKED("the same setters without a check of the record (bench library)", ROUNDS * TEXT_SETTERS),
        READABLE_CHECKED("the same setters as before the writable check (bench library)", ROUNDS * TEXT_SETTERS),
        FLOAT_SETTER("setLatitude", ROUNDS * TEXT_SETTERS),
        GETTER("getComments", ROUNDS * TEXT_SETTERS),
        DISPOSE("dispose of a record made by the constructor", RECORDS),
        RELEASE_UNCHECKED("the same release without a check of the record (bench library)", RECORDS);

        final String what;
        final int calls;

        Mode(String what, int calls) {
            this.what = what;
            this.calls = calls;
        }
    }

    public static void main(String[] args) {
        int warmups = args.length > 0 ? Integer.parseInt(args[0]) : 5;
        int passes = args.length > 1 ? Integer.parseInt(args[1]) : 15;
        Mode[] modes = args.length > 2
                ? Arrays.stream(args[2].split(",")).map(Mode::valueOf).toArray(Mode[]::new)
                : Mode.values();
        double[][] ns = new double[Mode.values().length][passes];
        YFile y = new YFile();
        try {
            for (int i = -warmups; i < passes; i++) {
                for (Mode m : modes) {
                    double perCall = pass(y, m);
                    if (i >= 0) ns[m.ordinal()][i] = perCall;
                    System.out.printf("%s %2d %-16s %8.1f ns per call%n", i < 0 ? "warm-up" : "pass   ",
                            i < 0 ? i + warmups + 1 : i + 1, m, perCall);
                }
            }
            check(y);
        } finally {
            y.dispose();
        }
        for (Mode m : modes) {
            double[] r = ns[m.ordinal()];
            Arrays.sort(r);
            double median = passes % 2 == 1 ? r[passes / 2] : (r[passes / 2 - 1] + r[passes / 2]) / 2;
            System.out.printf("# %s: %s, %d calls a pass%n", m, m.what, m.calls);
            System.out.printf(Locale.ROOT, "yfile_%s_ns_per_call_median=%.1f%n", m.name().toLowerCase(Locale.ROOT), median);
        }
    }

    /** One pass of a mode; nanoseconds per call. */
    static double pass(YFile y, Mode m) {
        YFile[] records = null;
        if (m == Mode.DISPOSE || m == Mode.RELEASE_UNCHECKED) {
            records = new YFile[RECORDS];
            for (int i = 0; i < RECORDS; i++) records[i] = new YFile();
        }
        long t0 = System.nanoTime();
        switch (m) {
            case EMPTY:
                for (int r = 0; r < ROUNDS; r++)
                    for (int f = 0; f < TEXT_SETTERS; f++) YFileBenchNatives.empty(y, f, VALUES[f]);
                break;
            case SETTERS:
                for (int r = 0; r < ROUNDS; r++) setAll(y);
                break;
            case UNCHECKED:
                for (int r = 0; r < ROUNDS; r++)
                    for (int f = 0; f < TEXT_SETTERS; f++) YFileBenchNatives.setUnchecked(y, f, VALUES[f]);
                break;
            case READABLE_CHECKED:
                for (int r = 0; r < ROUNDS; r++)
                    for (int f = 0; f < TEXT_SETTERS; f++) YFileBenchNatives.setReadableChecked(y, f, VALUES[f]);
                break;
            case FLOAT_SETTER:
                for (int i = 0; i < m.calls; i++) y.setLatitude(i);
                break;
            case GETTER:
                int length = 0;
                for (int i = 0; i < m.calls; i++) length += y.getComments().length();
                if (length != m.calls * VALUES[3].length()) throw new IllegalStateException("getComments gave " + length);
                break;
            case DISPOSE:
                for (YFile r : records) r.dispose();
                break;
            case RELEASE_UNCHECKED:
                for (YFile r : records) YFileBenchNatives.releaseUnchecked(r);
                break;
        }
        double perCall = (double) (System.nanoTime() - t0) / m.calls;
        if (records != null) {
            for (YFile r : records) {
                if (r.handle != 0) throw new IllegalStateException(m + " left a record");
            }
        }
        return perCall;
    }

    static void setAll(YFile y) {
        y.setStationName(VALUES[0]);
        y.setOrientation(VALUES[1]);
        y.setNetworkID(VALUES[2]);
        y.setComments(VALUES[3]);
        y.setSensorType(VALUES[4]);
        y.setFormat(VALUES[5]);
        y.setSensitivityUnits(VALUES[6]);
        y.setCalUnits(VALUES[7]);
        y.setResponseFile(VALUES[8]);
    }

    /** Every mode wrote the same values: the record holds them. */
    static void check(YFile y) {
        String got = String.join(",", y.getStationName(), y.getOrientation(), y.getNetworkID(), y.getComments(),
                y.getSensorType(), y.getFormat(), y.getSensitivityUnits(), y.getCalUnits(), y.getResponseFile());
        if (!got.equals(String.join(",", VALUES))) throw new IllegalStateException("the record holds " + got);
    }
}
