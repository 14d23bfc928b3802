package vostrel.sys;

import java.lang.reflect.Field;
import java.lang.reflect.Method;

/** Reads the native blocks a job's fields address, for checks of their bytes. */
final class NativeMemory {
    private static final Object UNSAFE;
    private static final Method GET_INT;
    private static final Method GET_BYTE;

    static {
        try {
            Class<?> c = Class.forName("sun.misc.Unsafe");
            Field f = c.getDeclaredField("theUnsafe");
            f.setAccessible(true);
            UNSAFE = f.get(null);
            GET_INT = c.getMethod("getInt", long.class);
            GET_BYTE = c.getMethod("getByte", long.class);
        } catch (ReflectiveOperationException e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    private NativeMemory() {}

    /** A Java int handle as the native address it holds (addresses above 2^31 are negative ints). */
    static long address(int handle) {
        return handle & 0xFFFFFFFFL;
    }

    /** The little-endian 32-bit value at handle + offset. */
    static int intAt(int handle, int offset) {
        return (int) invoke(GET_INT, address(handle) + offset);
    }

    static byte byteAt(long address) {
        return (byte) invoke(GET_BYTE, address);
    }

    private static Object invoke(Method m, long address) {
        try {
            return m.invoke(UNSAFE, address);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }
}
