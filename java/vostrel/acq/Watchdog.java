package vostrel.acq;

/** Stand-in for the application's watchdog client: the watchdog natives of acqbridge. */
public class Watchdog {
    static {
        System.loadLibrary("acqbridge");
    }

    /** Handle of the open heartbeat event; 0 when none is open. */
    public int hwdg;

    public native void open();
    public native void close();
    public native boolean hitWatchdog();
    public native int sendAlarm(int first, int second);
    public native boolean monitorKillEvent();
}
