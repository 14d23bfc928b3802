package vostrel.sys;

/** Stand-in for the application's system class: the clock of hostservices. */
public class KelSystem {
    static {
        System.loadLibrary("hostservices");
    }

    /**
     * Sets the system clock to seconds since 1970-01-01 00:00:00 UTC plus
     * the low 16 bits of milliseconds; non-zero when the clock was set.
     */
    public static native int setSystemClock(int seconds, int milliseconds);
}
