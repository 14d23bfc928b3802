package vostrel.acq;

/** Child-JVM probe: opens each path given and prints the result after what native code wrote. */
public final class OpenProbe {
    public static void main(String[] args) {
        Zerk32DataRbfReader r = new Zerk32DataRbfReader();
        for (String path : args) {
            int rc = r.openRingBuffer(path.equals("-null") ? null : path);
            System.out.print("[rc=" + rc + " handle=" + (r.handle != 0) + "]");
            System.out.flush();
        }
        r.closeRingBuffer();
    }
}
