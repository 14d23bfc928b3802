package vostrel.bench;

/**
 * Natives of the reader benchmark alone (library {@code readerbench}, never
 * a product library). Each takes a block buffer of
 * {@code Zerk32DataRbfReader.newXBlock}, filled by {@code extractXBlock},
 * and returns a new int[] of its samples as {@code getSamplesOfThisXBlock}
 * does.
 */
public final class ReaderBenchNatives {
    static {
        System.loadLibrary("readerbench");
    }

    private ReaderBenchNatives() {}

    /** The block's frames packed as a little-endian miniSEED record, decoded by libmseed's msr_unpack. */
    public static native int[] libmseedSamples(int xBlock);

    /** The JNI floor: a new int[] of the block's count filled from a ready buffer, no decoding. */
    public static native int[] jniFloor(int xBlock);

    /** The reader's decoder into a stack buffer, then one copy into the new array. */
    public static native int[] copySamples(int xBlock);

    /** The reader's decoder straight into the new array's elements (a JNI critical region). */
    public static native int[] criticalSamples(int xBlock);

    /** A read-only descriptor of the file, or -1. */
    public static native int openFile(String path);

    public static native void closeFile(int fd);

    /** Block {@code index} of a file whose highest index is {@code maxIndex} into the buffer by one bare pread. */
    public static native boolean preadBlock(int fd, long maxIndex, int xBlock, long index);

    /** preadBlock after the lookup of the reader's handle field that every native method makes. */
    public static native boolean preadBlockAfterLookup(Object reader, int fd, long maxIndex, int xBlock, long index);

    /** The name of the decoder variant this library chose by measurement, as the reader's does. */
    public static native String decoderChosen();
}
