package vostrel.acq;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import vostrel.tools.RingFileImage;
import vostrel.tools.Seismogram;

/** Steim-1 packets of a realistic seismogram, numbered in header bytes 0-3, with a station in bytes 8-19. */
final class RingPackets {
    static final double RATE = 100.0;
    static final double START = 1_700_000_000.0;

    final List<byte[]> packets = new ArrayList<>();
    final List<int[]> samples = new ArrayList<>();
    final List<Double> starts = new ArrayList<>();

    RingPackets(int count, long seed) {
        int[] signal = Seismogram.make(RATE, 60.0 * count, 20.0, 2.0e6, seed);
        int done = 0;
        int[] used = new int[1];
        while (packets.size() < count) {
            double start = START + done / RATE;
            byte[] p = RingFileImage.xblock(signal, done, signal.length, done == 0 ? signal[0] : signal[done - 1], start, RATE, used);
            stamp(p, packets.size() + 1);
            packets.add(p);
            samples.add(java.util.Arrays.copyOfRange(signal, done, done + used[0]));
            starts.add(start);
            done += used[0];
        }
    }

    static void stamp(byte[] p, int sequence) {
        ByteBuffer.wrap(p).order(ByteOrder.LITTLE_ENDIAN).putInt(0, sequence);
        byte[] station = "KRUC 00HHZCZ".getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(station, 0, p, 8, station.length);
    }

    static int stampOf(byte[] p) {
        return ByteBuffer.wrap(p).order(ByteOrder.LITTLE_ENDIAN).getInt(0);
    }
}
