package vostrel.bench;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

import vostrel.acq.Zerk32DataRbfReader;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/**
 * Reading every block of a ring buffer file through the real JVM: extractXBlock
 * and getSamplesOfThisXBlock per block, measured JMH-style (warm-up passes,
 * then measured passes over the whole file, median reported), against the
 * same loop with the samples from libmseed, the JNI floor, extraction alone
 * and the ceiling under the API (a bare pread of the block, one new int[],
 * the fastest decoder, two crossings), the passes of all of them alternating
 * in the same JVM.
 *
 * <pre>
 *   ReaderBench write FILE                     writes the 10 000-block file
 *   ReaderBench run FILE [WARMUPS [PASSES]]    measures it
 * </pre>
 *
 * A run ends with one line {@code java_<mode>_blocks_per_second_median=N} per mode.
 */
public final class ReaderBench {
    static final int BLOCKS = 10_000;
    private static final double RATE = 100.0;
    private static final double WINDOW_SECONDS = 3600.0;

    private ReaderBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length >= 2 && args[0].equals("write")) {
            write(Path.of(args[1]));
        } else if (args.length >= 2 && args[0].equals("run")) {
            int warmups = args.length > 2 ? Integer.parseInt(args[2]) : 5;
            int passes = args.length > 3 ? Integer.parseInt(args[3]) : 15;
            run(Path.of(args[1]), warmups, passes);
        } else {
            System.err.println("usage: ReaderBench write FILE | run FILE [WARMUPS [PASSES]]");
            System.exit(2);
        }
    }

    /**
     * Hour-long windows of microseism noise, each with one local event at a
     * time that moves from window to window, until the ring holds BLOCKS blocks.
     */
    static void write(Path file) throws Exception {
        RingFileImage ring = new RingFileImage(BLOCKS - 1);
        int[] used = new int[1];
        long samples = 0;
        for (int w = 0; ring.blocks().size() < BLOCKS; w++) {
            double pArrival = WINDOW_SECONDS * (0.2 + 0.6 * ((w * 37) % 100) / 100.0);
            int[] s = Seismogram.make(RATE, WINDOW_SECONDS, pArrival, 2.0e6, w + 1);
            double windowStart = 1.7e9 + w * WINDOW_SECONDS;
            for (int done = 0; done < s.length && ring.blocks().size() < BLOCKS; done += used[0]) {
                int previous = done == 0 ? s[0] : s[done - 1];
                ring.blocks().add(RingFileImage.xblock(s, done, s.length, previous, windowStart + done / RATE, RATE, used));
                samples += used[0];
            }
        }
        ring.header().putInt(8, (int) samples);
        ring.setIndices(BLOCKS - 1, 0).save(file);
    }

    /** What a pass does per block after extractXBlock; passes of all modes alternate. */
    enum Mode {
        REAL("extractXBlock + getSamplesOfThisXBlock"),
        LIBMSEED("extractXBlock + libmseed msr_unpack into a new int[]"),
        FLOOR("extractXBlock + new int[] filled from a ready buffer"),
        EXTRACT("extractXBlock alone"),
        COPY("extractXBlock + decode, copy into a new int[] (bench library)"),
        CRITICAL("extractXBlock + decode into a new int[], critical (bench library)"),
        PREAD("a bare pread of the block (bench library)"),
        LOOKUP("the handle field lookup + a bare pread of the block (bench library)"),
        CEILING("a bare pread of the block + decode into a new int[], critical: the ceiling under the API (bench library)");

        final String what;

        Mode(String what) {
            this.what = what;
        }
    }

    static void run(Path file, int warmups, int passes) throws Exception {
        if (!Files.isRegularFile(file)) throw new IllegalArgumentException("no ring file " + file);
        Zerk32DataRbfReader reader = new Zerk32DataRbfReader();
        if (reader.openRingBuffer(file.toString()) != 0) throw new IllegalStateException("cannot open " + file);
        int xBlock = reader.newXBlock();
        int fd = ReaderBenchNatives.openFile(file.toString());
        if (fd < 0) throw new IllegalStateException("cannot open " + file);
        System.out.println("decoder chosen by measurement in the bench library: " + ReaderBenchNatives.decoderChosen());
        try {
            long blocks = reader.getMaxIndex() + 1;
            Mode[] modes = Mode.values();
            long realSamples = readAll(reader, fd, xBlock, blocks, Mode.REAL);
            for (Mode m : new Mode[] {Mode.LIBMSEED, Mode.COPY, Mode.CRITICAL, Mode.CEILING}) {
                if (readAll(reader, fd, xBlock, blocks, m) != realSamples) throw new IllegalStateException(m + " decodes differently");
            }
            double[][] rates = new double[modes.length][passes];
            for (int i = -warmups; i < passes; i++) {
                for (Mode m : modes) {
                    long t0 = System.nanoTime();
                    long samples = readAll(reader, fd, xBlock, blocks, m);
                    double seconds = (System.nanoTime() - t0) / 1e9;
                    double rate = blocks / seconds;
                    if (i >= 0) rates[m.ordinal()][i] = rate;
                    System.out.printf("%s %2d %-9s %9.0f blocks/s, %6.1f M samples/s%n", i < 0 ? "warm-up" : "pass   ",
                            i < 0 ? i + warmups + 1 : i + 1, m, rate, samples / seconds / 1e6);
                }
            }
            for (Mode m : modes) {
                double[] r = rates[m.ordinal()];
                Arrays.sort(r);
                double median = passes % 2 == 1 ? r[passes / 2] : (r[passes / 2 - 1] + r[passes / 2]) / 2;
                System.out.printf("# %s: %s%n", m, m.what);
                System.out.printf("java_%s_blocks_per_second_median=%.0f%n", m.name().toLowerCase(java.util.Locale.ROOT), median);
            }
        } finally {
            ReaderBenchNatives.closeFile(fd);
            reader.freeXBlock(xBlock);
            reader.closeRingBuffer();
        }
    }

    /** One pass over the file; returns the number of samples, which also keeps the work observable. */
    static long readAll(Zerk32DataRbfReader reader, int fd, int xBlock, long blocks, Mode mode) {
        long samples = 0;
        for (long i = 0; i < blocks; i++) {
            boolean read;
            switch (mode) {
                case PREAD:
                case CEILING: read = ReaderBenchNatives.preadBlock(fd, blocks - 1, xBlock, i); break;
                case LOOKUP: read = ReaderBenchNatives.preadBlockAfterLookup(reader, fd, blocks - 1, xBlock, i); break;
                default: read = reader.extractXBlock(xBlock, i);
            }
            if (!read) throw new IllegalStateException("block " + i + " not read");
            int[] s;
            switch (mode) {
                case REAL: s = reader.getSamplesOfThisXBlock(xBlock); break;
                case LIBMSEED: s = ReaderBenchNatives.libmseedSamples(xBlock); break;
                case FLOOR: s = ReaderBenchNatives.jniFloor(xBlock); break;
                case COPY: s = ReaderBenchNatives.copySamples(xBlock); break;
                case CRITICAL:
                case CEILING: s = ReaderBenchNatives.criticalSamples(xBlock); break;
                default: s = null;
            }
            if (s != null) samples += s.length;
        }
        return samples;
    }
}
