package vostrel.demo;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import vostrel.acq.YFile;
import vostrel.acq.Zerk32DataRbfReader;

/**
 * Reads a ring buffer file back through Zerk32DataRbfReader, oldest block
 * to newest, checks every block against what was recorded, and collects the
 * decoded samples.
 */
final class ReadBack {
    long blocks, decoded, mismatches, gaps;
    int min = Integer.MAX_VALUE, max = Integer.MIN_VALUE;
    double firstTime, lastTime, rate;
    long fileStart, fileEnd, tail, head, maxIndex;
    Trace trace;
    String station = "";

    private ReadBack() {}

    static ReadBack read(Recorder.Stored stored) {
        ReadBack rb = new ReadBack();
        Map<Double, int[]> recorded = new HashMap<>();
        for (int i = 0; i < stored.packets.size(); i++) {
            double t = java.nio.ByteBuffer.wrap(stored.packets.get(i)).order(java.nio.ByteOrder.LITTLE_ENDIAN).getDouble(20);
            recorded.put(t, stored.samples.get(i));
        }
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        if (r.openRingBuffer(stored.file.toString()) != 0) throw new IllegalStateException("cannot open " + stored.file);
        int block = r.newXBlock();
        try {
            rb.fileStart = r.getStartTime();
            rb.fileEnd = r.getEndTime();
            rb.tail = r.getTailIndex();
            rb.head = r.getHeadIndex();
            rb.maxIndex = r.getMaxIndex();
            long slots = rb.maxIndex + 1;
            long count = (rb.head - rb.tail + slots) % slots + 1;
            List<int[]> parts = new ArrayList<>();
            double expectedNext = Double.NaN;
            for (long i = 0, at = rb.tail; i < count; i++, at = (at + 1) % slots) {
                if (!r.extractXBlock(block, at)) throw new IllegalStateException("cannot extract block " + at);
                int[] x = r.getSamplesOfThisXBlock(block);
                double t0 = r.getStartTimeOfThisXBlock(block);
                rb.rate = r.getSampleRateOfThisXBlock(block);
                if (!java.util.Arrays.equals(x, recorded.get(t0))) rb.mismatches++;
                if (!Double.isNaN(expectedNext) && Math.abs(t0 - expectedNext) > 0.5 / rb.rate) rb.gaps++;
                expectedNext = t0 + x.length / rb.rate;
                if (i == 0) rb.firstTime = t0;
                rb.lastTime = r.getEndTimeOfThisXBlock(block);
                for (int v : x) {
                    rb.min = Math.min(rb.min, v);
                    rb.max = Math.max(rb.max, v);
                }
                parts.add(x);
                rb.blocks++;
                rb.decoded += x.length;
                Demo.progress("reading", i + 1, count);
            }
            int[] all = new int[(int) rb.decoded];
            int off = 0;
            for (int[] p : parts) {
                System.arraycopy(p, 0, all, off, p.length);
                off += p.length;
            }
            rb.trace = new Trace(stored.trace.channel, rb.firstTime, rb.rate, all);
            rb.station = describe(r.readYFileHeader());
        } finally {
            r.freeXBlock(block);
            r.closeRingBuffer();
        }
        return rb;
    }

    /** The station as a YFile sees the record that the reader built from the file header. */
    private static String describe(int record) {
        if (record == 0) return "(no Y-file header)";
        YFile y = new YFile(record);
        try {
            return String.format("station %s, network %s, at %.4f N %.4f E, %.0f m; sensor %s, %.3g %s at %.1f Hz;"
                    + " response %s", y.getStationID().trim(), y.getNetworkID(), y.getLatitude(), y.getLongitude(),
                    y.getElevation(), y.getSensorType(), y.getSensitivity(), y.getSensitivityUnits(),
                    y.getSensitivityFreq(), y.getResponseFile());
        } finally {
            y.dispose();
        }
    }

    /** SOH labels, the newest calibration record and the sequence, as the ring store keeps them. */
    static String stateOfHealth(Recorder.Stored stored) {
        vostrel.acq.RbfWrapper w = new vostrel.acq.RbfWrapper();
        if (w.openRingBuffer(stored.file.toString(), 0) != 0) return "(the ring store cannot open the file)";
        try {
            StringBuilder labels = new StringBuilder();
            byte[] label = new byte[32];
            for (int channel = 0; w.readSohLabel(channel, label) == 0; channel++) {
                labels.append(labels.length() == 0 ? "" : ", ").append(text(label, 0, 32));
            }
            byte[] cal = new byte[128];
            String calibration = w.readSohCal(0, cal) == 0
                    ? text(cal, 28, 28) + " from " + Demo.utc(java.nio.ByteBuffer.wrap(cal)
                            .order(java.nio.ByteOrder.LITTLE_ENDIAN).getInt(0) & 0xFFFFFFFFL) + ": " + text(cal, 76, 52)
                    : "none";
            return String.format("SOH channels: %s; calibration: %s; %d packets held, newest sequence %d", labels,
                    calibration, w.getPacketCount(), w.newestSequence());
        } finally {
            w.closeRingBuffer();
        }
    }

    private static String text(byte[] b, int from, int width) {
        int n = 0;
        while (n < width && b[from + n] != 0) n++;
        return new String(b, from, n, java.nio.charset.StandardCharsets.US_ASCII);
    }

    void print(String name) {
        System.out.printf("%s: file header %s .. %s; tail %d, head %d of %d slots%n", name, Demo.utc(fileStart),
                Demo.utc(fileEnd), tail, head, maxIndex + 1);
        System.out.printf("  %d blocks, %d samples at %.0f Hz, %s .. %s, min %d, max %d counts, %s%n", blocks, decoded,
                rate, Demo.utc(firstTime), Demo.utc(lastTime), min, max, gaps == 0 ? "no gaps" : gaps + " gaps");
        System.out.println("  " + station);
        System.out.println("  " + (mismatches == 0 ? "every block decodes to exactly what was recorded"
                : mismatches + " blocks differ from what was recorded"));
    }
}
