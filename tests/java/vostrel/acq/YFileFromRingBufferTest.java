package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import vostrel.tools.RingFileImage;

/**
 * Records made by ringreader from a ring buffer file's header, read and
 * changed by acqbridge through YFile and released by ringstore.
 */
class YFileFromRingBufferTest {
    @TempDir
    Path dir;

    private final Zerk32DataRbfReader reader = new Zerk32DataRbfReader();
    private final List<YFile> records = new ArrayList<>();

    @AfterEach
    void close() {
        for (YFile y : records) y.dispose();
        reader.closeRingBuffer();
    }

    private Path save(Consumer<RingFileImage> edit) throws Exception {
        RingFileImage image = new RingFileImage(1023);
        edit.accept(image);
        return image.save(dir.resolve("ring" + records.size() + ".rbf"));
    }

    private YFile recordOf(Consumer<RingFileImage> edit) throws Exception {
        assertEquals(0, reader.openRingBuffer(save(edit).toString()));
        return readRecord();
    }

    private YFile readRecord() {
        int address = reader.readYFileHeader();
        assertNotEquals(0, address);
        YFile y = new YFile(address);
        records.add(y);
        return y;
    }

    static List<Object> fieldsOf(YFile y) {
        return List.of(y.getStationID(), y.getOrientation(), y.getNetworkID(), y.getStationName(),
                y.getComments(), y.getSensorType(), y.getFormat(), y.getSensitivityUnits(), y.getCalUnits(),
                y.getResponseFile(), y.getSensitivity(), y.getSensitivityFreq(), y.getLatitude(),
                y.getLongitude(), y.getElevation(), y.getDepth(), y.getAzimuth(), y.getDip());
    }

    @Test
    void everyFieldOfTheHeaderComesBackThroughYFile() throws Exception {
        YFile y = recordOf(image -> {
            image.text(13, "GE", 4);
            image.text(17, "WLF01", 5);
            image.text(25, "10", 2);
            image.text(29, "BHN", 3);
            image.header().putFloat(33, -33.5f).putFloat(37, 151.25f).putFloat(41, -12.75f);
            image.text(64, "LE3D", 4);
            image.header().putFloat(68, 2.5f).putFloat(76, 6.29e8f);
            image.text(80, "Lennartz LE-3D/5s", 28);
            image.text(108, "V/(m/s)", 20);
        });
        assertEquals(List.of("WLF0110BHN", "BHN", "GE", "No site name", "No comment", "Lennartz LE-3D/5s", "X",
                "V/(m/s)", "Unknown", "LE3D.rsp", (double) 6.29e8f, 2.5, -33.5, 151.25, -12.75, 0.0, 0.0, 0.0),
                fieldsOf(y));
    }

    @Test
    void aRecordFromTheFileIsChangedInPlaceAndDisposedOnce() throws Exception {
        YFile y = recordOf(image -> {});
        y.setStationName("MORC");
        y.setResponseFile("/var/lib/resp/STS2.rsp");
        y.setDepth(0.1);
        assertEquals("MORC 00HHZ", y.getStationID());
        assertEquals("MORC", y.getStationName());
        assertEquals("/var/lib/resp/STS2.rsp", y.getResponseFile());
        assertEquals(0.10000000149011612, y.getDepth());
        y.dispose();
        assertEquals(0, y.handle);
        y.dispose();
        assertEquals("", y.getStationName());
    }

    @Test
    void theResponseFileIsTheNameUpToItsFirstNulThenRsp() throws Exception {
        String[][] cases = {{"STS2", "STS2.rsp"}, {"AB", "AB.rsp"}, {"", ".rsp"}, {"ABCDEFG", "ABCD.rsp"}};
        for (String[] c : cases) {
            YFile y = recordOf(image -> image.text(64, c[0], 4));
            assertEquals(c[1], y.getResponseFile(), c[0]);
        }
    }

    @Test
    void aShortStationCodeKeepsItsNulsUntilTheOrientationIsSet() throws Exception {
        YFile y = recordOf(image -> image.text(17, "KR", 5));
        assertEquals("KR", y.getStationID());
        assertEquals("HHZ", y.getOrientation());
        y.setOrientation("HHE");
        assertEquals("KR   00HHE", y.getStationID());
    }

    @Test
    void twoCallsGiveTwoDistinctEqualRecords() throws Exception {
        YFile a = recordOf(image -> {});
        YFile b = readRecord();
        assertNotEquals(a.handle, b.handle);
        assertEquals(fieldsOf(a), fieldsOf(b));
        a.setComments("changed");
        assertEquals("No comment", b.getComments());
    }

    @Test
    void aHeaderCutBelow134BytesGivesNoRecord() throws Exception {
        Path file = save(image -> {});
        assertEquals(0, reader.openRingBuffer(file.toString()));
        try (RandomAccessFile raf = new RandomAccessFile(file.toFile(), "rw")) {
            raf.setLength(134);
            readRecord(); // exactly the header is still enough
            raf.setLength(133);
            assertEquals(0, reader.readYFileHeader());
            raf.setLength(0);
            assertEquals(0, reader.readYFileHeader());
        }
        assertEquals(0, Files.size(file));
    }

    @Test
    void noOpenReaderGivesNoRecord() throws Exception {
        assertEquals(0, reader.readYFileHeader());
        recordOf(image -> {});
        reader.closeRingBuffer();
        assertEquals(0, reader.readYFileHeader());
    }
}
