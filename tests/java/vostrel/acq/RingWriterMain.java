package vostrel.acq;

/**
 * A writer process for the tests: creates a ring (args: path, capacity,
 * packets, pause in ms between packets) and appends, printing
 * "ack <sequence>" after each add that returned 0, then "done".
 */
public final class RingWriterMain {
    private RingWriterMain() {}

    public static void main(String[] args) throws InterruptedException {
        String path = args[0];
        int capacity = Integer.parseInt(args[1]);
        int count = Integer.parseInt(args[2]);
        int pauseMs = Integer.parseInt(args[3]);
        RingPackets data = new RingPackets(count, 7);
        RbfWrapper w = new RbfWrapper();
        int s = w.createRingBuffer(path, capacity, 4096, 0, 0, 1);
        if (s != 0) {
            System.out.println("create " + s);
            System.exit(2);
        }
        System.out.println("created");
        for (int i = 0; i < count; i++) {
            s = w.addPacket(data.packets.get(i));
            if (s != 0) {
                System.out.println("add " + s);
                System.exit(3);
            }
            System.out.println("ack " + (i + 1));
            if (pauseMs > 0) Thread.sleep(pauseMs);
        }
        System.out.println("done " + w.closeRingBuffer());
    }
}
