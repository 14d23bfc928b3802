package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.MappedByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;

/** A record address kept after dispose, or made up, is recognised and left alone. */
class YFileStaleHandleTest {
    @Test
    void staleAndMadeUpRecordsReadAsEmptyAndAreNotWritten() throws Exception {
        ChildJvm child = ChildJvm.run(Probe.class);
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("[] 0.0 [] 0.0 [] [X] 0\n", child.stdout);
    }

    /** Child-JVM probe: every value it prints comes from a record that must not be followed. */
    public static final class Probe {
        public static void main(String[] args) {
            YFile y = new YFile();
            int stale = y.handle;
            y.dispose();
            y.handle = stale;
            y.setComments("written into freed memory");
            y.setLatitude(1.5);
            StringBuilder out = new StringBuilder();
            out.append('[').append(y.getComments()).append("] ").append(y.getLatitude()).append(' ');
            y.dispose();  // a second release of the same record frees nothing
            for (int madeUp : new int[] {1, 0x10000}) {
                YFile g = new YFile(madeUp);
                g.setStationName("KRUC");
                out.append('[').append(g.getStationName()).append("] ");
                if (madeUp == 1) out.append(g.getDepth()).append(' ');
                g.dispose();
            }
            YFile live = new YFile();
            out.append('[').append(live.getFormat()).append("] ");
            live.dispose();
            out.append(live.handle);
            System.out.println(out);
        }
    }

    @Test
    void aRecordInReadOnlyMemoryIsReadButNeitherWrittenNorReleased() throws Exception {
        ChildJvm child = ChildJvm.run(MappedRecordProbe.class, "READ_ONLY");
        assertEquals(0, child.exitCode, child.toString());
        String kept = "K".repeat(31);  // the comments field is 31 bytes wide, no NUL in it
        assertEquals(kept + " " + kept + " 0.0 " + kept + " 0 still mapped\n", child.stdout);
    }

    @Test
    void aRecordThatNoAllocatorMadeIsWrittenAndReleasedButNeverFreed() throws Exception {
        ChildJvm child = ChildJvm.run(MappedRecordProbe.class, "READ_WRITE");
        assertEquals(0, child.exitCode, child.toString());
        assertEquals("K".repeat(31) + " written 1.5  0 still mapped\n", child.stdout);
    }

    /**
     * Child-JVM probe: a made-up record that looks live (its sections hold
     * "YFILE" where a record's identification does) in a file mapping of the
     * mode given, read-only or writable. Every setter and dispose would write
     * into it; none of its blocks came from the allocator, so dispose must
     * never free any of it (a writable one is released: its mark goes).
     */
    public static final class MappedRecordProbe {
        public static void main(String[] args) throws Exception {
            FileChannel.MapMode mode = args[0].equals("READ_ONLY") ? FileChannel.MapMode.READ_ONLY : FileChannel.MapMode.READ_WRITE;
            RecordImage.inMapping(mode, base -> {
                YFile y = new YFile(base);
                StringBuilder out = new StringBuilder();
                out.append(y.getComments()).append(' ');
                y.setComments("written");
                y.setStationName("KRUC");
                y.setOrientation("BHZ");
                y.setLatitude(1.5);
                out.append(y.getComments()).append(' ').append(y.getLatitude()).append(' ');
                y.dispose();
                y.handle = base;
                out.append(y.getComments()).append(' ');
                y.dispose();
                out.append(y.handle);
                new YFile().dispose();  // the allocator still works as before
                System.out.println(out + " still mapped");
            });
        }
    }

    /** A made-up record laid out in a file mapping. */
    static final class RecordImage {
        private static final int SLOT_SPACING = 1024;
        private static final int STATION_INFO = 4;
        private static final int LAST_SECTION_SLOT = 10;  // the file identification
        private static final int FORMAT_NAME_OFFSET = 48;

        interface Use {
            void at(int base) throws Exception;
        }

        /** Maps a file holding the image at the mapping's address, in the given mode, and hands over that address. */
        static void inMapping(FileChannel.MapMode mode, Use use) throws Exception {
            Path file = Files.createTempFile("yfile-record", ".bin");
            try (FileChannel ch = FileChannel.open(file, StandardOpenOption.READ, StandardOpenOption.WRITE)) {
                int size = SLOT_SPACING * (LAST_SECTION_SLOT + 1);
                ch.write(ByteBuffer.allocate(size));
                MappedByteBuffer map = ch.map(mode, 0, size);
                int base = (int) addressOf(map);
                ch.write(image(base, size), 0);  // the shared mapping shows what the file holds
                use.at(base);
                map.get(size - 1);  // the mapping is still there to read
            } finally {
                Files.deleteIfExists(file);
            }
        }

        /** Top level at base, section of slot s at base + s * SLOT_SPACING; station info all 'K'. */
        private static ByteBuffer image(int base, int size) {
            ByteBuffer b = ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
            for (int slot = STATION_INFO; slot <= LAST_SECTION_SLOT; ++slot) b.putInt(4 * slot, base + slot * SLOT_SPACING);
            byte[] k = new byte[SLOT_SPACING];
            Arrays.fill(k, (byte) 'K');
            b.position(STATION_INFO * SLOT_SPACING);
            b.put(k);
            b.position(LAST_SECTION_SLOT * SLOT_SPACING + FORMAT_NAME_OFFSET);
            b.put(new byte[] {'Y', 'F', 'I', 'L', 'E', 0});
            return b.rewind();
        }

        /** The native address of a direct buffer, read from its address field through Unsafe. */
        private static long addressOf(Buffer buffer) throws ReflectiveOperationException {
            Class<?> c = Class.forName("sun.misc.Unsafe");
            Field f = c.getDeclaredField("theUnsafe");
            f.setAccessible(true);
            Object unsafe = f.get(null);
            Method offsetOf = c.getMethod("objectFieldOffset", Field.class);
            long offset = (Long) offsetOf.invoke(unsafe, Buffer.class.getDeclaredField("address"));
            return (Long) c.getMethod("getLong", Object.class, long.class).invoke(unsafe, buffer, offset);
        }
    }
}
