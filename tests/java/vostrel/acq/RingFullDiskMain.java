package vostrel.acq;

/**
 * A writer process for the full-disk test, run under a file size limit
 * (args: path, packets). Adds through an append buffer of 8, flushing after
 * every 8th packet and printing "ack N" after each flush that returned 0,
 * until an add or flush fails; then keeps calling into the broken ring and
 * prints each status ("after <name> <status>"), and "survived" at the end.
 */
public final class RingFullDiskMain {
    private RingFullDiskMain() {}

    public static void main(String[] args) {
        String path = args[0];
        int count = Integer.parseInt(args[1]);
        RingPackets data = new RingPackets(count, 11);
        RbfWrapper w = new RbfWrapper();
        if (w.createRingBuffer(path, 1000, 4096, 0, 0, 1) != 0 || w.setAppendBuffer(8, 0) != 0) {
            System.out.println("create failed");
            System.exit(2);
        }
        int i = 0;
        for (; i < count; i++) {
            int s = w.addPacket(data.packets.get(i));
            if (s == 0 && (i + 1) % 8 == 0) s = w.flushAppendBuffer();
            if (s != 0) {
                System.out.println("failed " + s);
                break;
            }
            if ((i + 1) % 8 == 0) System.out.println("ack " + (i + 1));
        }
        byte[] buf = new byte[4096];
        for (int k = 1; k <= 20 && i + k < count; k++) System.out.println("after add " + w.addPacket(data.packets.get(i + k)));
        System.out.println("after insert " + w.insertPacket(data.packets.get(0), 0));
        System.out.println("after flush " + w.flushAppendBuffer());
        System.out.println("after setWrap " + w.setWrap(false));
        System.out.println("after setAppendBuffer " + w.setAppendBuffer(16, 1));
        System.out.println("after read " + w.readPacket(buf, 0));
        System.out.println("after close " + w.closeRingBuffer());
        System.out.println("survived");
    }
}
