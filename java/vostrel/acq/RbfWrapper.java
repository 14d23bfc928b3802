package vostrel.acq;

/**
 * Stand-in for the application's ring buffer wrapper: the native methods of
 * acqbridge that bridge to the ring store library. Statuses are the store's
 * (0 success, 1 bad handle, 2 bad argument, 3 full, 4 not found, 5 I/O error,
 * 6 corrupt, 7 no memory). A packet is 4096 bytes, an SOH label 32, an SOH
 * calibration record 128.
 */
public class RbfWrapper {
    static {
        System.loadLibrary("acqbridge");
    }

    /** Address of the native ring store handle; 0 when no ring is open. */
    public int handle;

    public native int readYFileHeader();
    public native int createRingBuffer(String fileName, int capacity, int packetSize, int sohLabels, int sohCals, int options);
    public native int openRingBuffer(String fileName, int mode);
    public native int closeRingBuffer();
    public native int resetRingBuffer();
    public native int getPacketSize();
    public native int getPacketCount();
    public native int getLastExtracted();
    public native int setWrap(boolean wrap);
    public native int setAppendBuffer(int packets, int syncEach);
    public native int setInsertBuffer(int packets);
    public native int flushAppendBuffer();
    public native int flushInsertBuffer();
    public native int setReadBuffer(int packets);
    public native int setIndexBuffer(int entries);
    public native int addPacket(byte[] packet);
    public native int insertPacket(byte[] packet, int maxLateSeconds);
    public native int readInfo();
    public native long getStartTime();
    public native int readPacket(byte[] packet, int entry);
    public native int readNextPacket(byte[] packet);
    public native int findFirstPacket(byte[] packet, long fromTime, long toTime);
    public native int findNextPacket(byte[] packet, long fromTime, long toTime);
    public native long getIndexTime(int entry);
    public native int addSohLabel(int channel, byte[] label);
    public native int readSohLabel(int channel, byte[] label);
    public native int addSohCal(byte[] record);
    public native int readSohCal(int age, byte[] record);
    public native int newestSequence();
    public native int getNewestEntry();
    public native int getOldestEntry();
    public native int getMaxEntry();
}
