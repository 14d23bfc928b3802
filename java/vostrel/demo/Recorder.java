package vostrel.demo;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import vostrel.acq.RbfWrapper;
import vostrel.tools.RingFileImage;

/**
 * The acquisition side of the demo: compresses each component into Steim-1
 * packets and stores them, in time order across the components, into one
 * ring buffer file per component through RbfWrapper, with SOH labels, a
 * calibration record, and the watchdog's heartbeat and alarms.
 */
final class Recorder {
    static final int OPTIONS_WRAP_AND_REPLACE = 1 | 2;
    static final int ALARM_RING_WRAPPED = 0x01;

    /** What was stored: per component its packets and their samples. */
    static final class Stored {
        final Trace trace;
        final Path file;
        final List<byte[]> packets = new ArrayList<>();
        final List<int[]> samples = new ArrayList<>();

        Stored(Trace trace, Path file) {
            this.trace = trace;
            this.file = file;
        }
    }

    private Recorder() {}

    /** Each trace into a ring of its own of `capacities[k]` packets. */
    static List<Stored> record(List<Trace> traces, String station, String network, Path dir, int[] capacities,
            DemoWatchdog watchdog) {
        List<Stored> stored = new ArrayList<>();
        for (Trace t : traces) stored.add(packetize(t, station, network, dir));
        List<RbfWrapper> rings = new ArrayList<>();
        for (int k = 0; k < stored.size(); k++) rings.add(create(stored.get(k), capacities[k]));

        // Packets go out in the order acquisition makes them: by start time.
        int[] next = new int[stored.size()];
        int total = stored.stream().mapToInt(s -> s.packets.size()).sum();
        boolean[] wrapped = new boolean[stored.size()];
        for (int done = 0; done < total; done++) {
            int k = earliest(stored, next);
            RbfWrapper ring = rings.get(k);
            boolean full = next[k] >= capacities[k];  // this packet replaces the oldest
            check(ring.addPacket(stored.get(k).packets.get(next[k]++)), "add packet");
            if (full && !wrapped[k]) {
                wrapped[k] = true;
                int rc = watchdog.alarm(ALARM_RING_WRAPPED, k);
                Demo.note(String.format("ring %s wrapped: oldest packets give way (alarm sent: %s)",
                        stored.get(k).file.getFileName(), rc == 0 ? "yes" : "no watchdog, result " + rc));
            }
            // Packets arrive in real time; here a little faster, with the heartbeat beside them.
            if (done % 4 == 0) watchdog.heartbeat();
            pace(PACKET_INTERVAL_MS);
            Demo.progress("recording", done + 1, total);
        }
        for (RbfWrapper ring : rings) check(ring.closeRingBuffer(), "close");
        return stored;
    }

    static final int PACKET_INTERVAL_MS = 20;

    private static void pace(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static int earliest(List<Stored> stored, int[] next) {
        int best = -1;
        double bestTime = Double.MAX_VALUE;
        for (int k = 0; k < stored.size(); k++) {
            if (next[k] >= stored.get(k).packets.size()) continue;
            double t = ByteBuffer.wrap(stored.get(k).packets.get(next[k])).order(ByteOrder.LITTLE_ENDIAN).getDouble(20);
            if (t < bestTime) {
                bestTime = t;
                best = k;
            }
        }
        return best;
    }

    private static Stored packetize(Trace t, String station, String network, Path dir) {
        Stored s = new Stored(t, dir.resolve(station + "_" + t.channel + ".rbf"));
        int[] x = t.samples;
        int[] used = new int[1];
        for (int done = 0; done < x.length; done += used[0]) {
            byte[] p = RingFileImage.xblock(x, done, x.length, done == 0 ? x[0] : x[done - 1],
                    t.start + done / t.rate, t.rate, used);
            // Station (5), location (2), channel (3) and network (2) codes at header bytes 8-19.
            String codes = String.format("%-5s%-2s%-3s%-2s", station, Demo.LOCATION, t.channel, network);
            System.arraycopy(codes.getBytes(StandardCharsets.US_ASCII), 0, p, 8, 12);
            s.packets.add(p);
            s.samples.add(java.util.Arrays.copyOfRange(x, done, done + used[0]));
        }
        return s;
    }

    private static RbfWrapper create(Stored s, int capacity) {
        RbfWrapper ring = new RbfWrapper();
        check(ring.createRingBuffer(s.file.toString(), capacity, 4096, 4, 2, OPTIONS_WRAP_AND_REPLACE), "create ring");
        String[] labels = {"battery voltage [V]", "GPS satellites", "digitizer temperature [C]"};
        for (int i = 0; i < labels.length; i++) check(ring.addSohLabel(i, fixed(labels[i], 32)), "add SOH label");
        check(ring.addSohCal(calibration(s.trace.start)), "add calibration");
        check(ring.setAppendBuffer(16, 0), "append buffer");
        return ring;
    }

    /** A calibration record of the sensor: 128 bytes, little-endian. */
    static byte[] calibration(double time) {
        ByteBuffer b = ByteBuffer.allocate(128).order(ByteOrder.LITTLE_ENDIAN);
        b.putInt(0, (int) time).putFloat(4, 1.5e9f).putFloat(8, 1.0f);
        b.putFloat(12, 49.0619f).putFloat(16, 16.3919f).putFloat(20, 341.0f);
        b.put(24, fixed("STS2", 4));
        b.put(28, fixed("STS-2 broadband", 28));
        b.put(56, fixed("counts/(m/s)", 20));
        b.put(76, fixed("demo calibration, pulse test", 52));
        return b.array();
    }

    static byte[] fixed(String s, int width) {
        byte[] out = new byte[width];
        byte[] b = s.getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(b, 0, out, 0, Math.min(b.length, width));
        return out;
    }

    private static void check(int status, String what) {
        if (status != 0) throw new IllegalStateException(what + " failed with ring store status " + status);
    }
}
