package vostrel.acq;

/** Stand-in for the application's reader class: the native methods of ringreader. */
public class Zerk32DataRbfReader {
    static {
        System.loadLibrary("ringreader");
    }

    /** Address of the native reader state; 0 when no file is open. */
    public int handle;

    public native int openRingBuffer(String path);
    public native int closeRingBuffer();
    public native long getHeadIndex();
    public native long getTailIndex();
    public native long getMaxIndex();
    public native long getStartTime();
    public native long getEndTime();

    public native int newXBlock();
    public native void freeXBlock(int xBlock);
    public native boolean extractXBlock(int xBlock, long index);
    public native double getStartTimeOfThisXBlock(int xBlock);
    public native double getEndTimeOfThisXBlock(int xBlock);
    public native double getNumberOfSamplesOfThisXBlock(int xBlock);
    public native double getSampleRateOfThisXBlock(int xBlock);
    public native int[] getSamplesOfThisXBlock(int xBlock);

    /** Address of a new Y-file header record of the open file, for a YFile; 0 on failure. */
    public native int readYFileHeader();
}
