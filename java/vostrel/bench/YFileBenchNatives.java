package vostrel.bench;

import vostrel.acq.YFile;

/**
 * Natives of the Y-file benchmark alone (library {@code yfilebench}, never a
 * product library): references for the setters and dispose of {@link YFile},
 * each doing the same work on the object's record with another check of the
 * record in front, or none. {@code field} numbers the nine text setters:
 * station name, orientation, network ID, comments, sensor type, format,
 * sensitivity units, cal units, response file.
 */
public final class YFileBenchNatives {
    static {
        System.loadLibrary("yfilebench");
    }

    private YFileBenchNatives() {}

    /** An empty native method with the setters' arguments. */
    public static native void empty(YFile y, int field, String value);

    /** The text setter without any check of the record: the floor. */
    public static native void setUnchecked(YFile y, int field, String value);

    /** The text setter as it was before the writable-memory check: every block asked of the kernel for readability. */
    public static native void setReadableChecked(YFile y, int field, String value);

    /** dispose without any check of the record: the floor. */
    public static native void releaseUnchecked(YFile y);
}
