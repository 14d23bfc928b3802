package vostrel.acq;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.function.BiConsumer;
import java.util.function.Function;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/** The YFile peer on records with defaults: every accessor, its limits, and its lifecycle. */
class YFileTest {
    record TextField(String name, int width, BiConsumer<YFile, String> set, Function<YFile, String> get) {}

    record FloatField(String name, BiConsumer<YFile, Double> set, Function<YFile, Double> get) {}

    static final List<TextField> TEXT_FIELDS = List.of(
            new TextField("StationName", 61, YFile::setStationName, YFile::getStationName),
            new TextField("NetworkID", 51, YFile::setNetworkID, YFile::getNetworkID),
            new TextField("Comments", 31, YFile::setComments, YFile::getComments),
            new TextField("SensorType", 51, YFile::setSensorType, YFile::getSensorType),
            new TextField("Format", 7, YFile::setFormat, YFile::getFormat),
            new TextField("SensitivityUnits", 24, YFile::setSensitivityUnits, YFile::getSensitivityUnits),
            new TextField("CalUnits", 24, YFile::setCalUnits, YFile::getCalUnits),
            new TextField("ResponseFile", 260, YFile::setResponseFile, YFile::getResponseFile));

    static final List<FloatField> FLOAT_FIELDS = List.of(
            new FloatField("Sensitivity", YFile::setSensitivity, YFile::getSensitivity),
            new FloatField("SensitivityFreq", YFile::setSensitivityFreq, YFile::getSensitivityFreq),
            new FloatField("Latitude", YFile::setLatitude, YFile::getLatitude),
            new FloatField("Longitude", YFile::setLongitude, YFile::getLongitude),
            new FloatField("Elevation", YFile::setElevation, YFile::getElevation),
            new FloatField("Depth", YFile::setDepth, YFile::getDepth),
            new FloatField("Azimuth", YFile::setAzimuth, YFile::getAzimuth),
            new FloatField("Dip", YFile::setDip, YFile::getDip));

    private final YFile y = new YFile();

    @AfterEach
    void dispose() {
        y.dispose();
    }

    static String letters(int n) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; i++) b.append((char) ('a' + i % 26));
        return b.toString();
    }

    @Test
    void aNewRecordHoldsTheDefaults() {
        assertNotEquals(0, y.handle);
        assertEquals("          ", y.getStationID());
        assertEquals("   ", y.getOrientation());
        assertEquals("X", y.getFormat());
        assertEquals("none", y.getSensitivityUnits());
        assertEquals("none", y.getCalUnits());
        for (String empty : new String[] {y.getResponseFile(), y.getStationName(), y.getNetworkID(),
                y.getComments(), y.getSensorType()}) {
            assertEquals("", empty);
        }
        for (FloatField f : FLOAT_FIELDS) assertEquals(0.0, f.get().apply(y), f.name());
    }

    @Test
    void textsAreCutToWidthMinusOneBytes() {
        for (TextField f : TEXT_FIELDS) {
            int w = f.width();
            for (int length : new int[] {0, 1, w - 2, w - 1, w, w + 1, 2 * w}) {
                String value = letters(Math.max(length, 0));
                f.set().accept(y, value);
                assertEquals(value.substring(0, Math.min(value.length(), w - 1)), f.get().apply(y),
                        f.name() + " with " + length + " bytes");
            }
            // A shorter text after a longer one leaves nothing of the longer behind.
            f.set().accept(y, letters(w));
            f.set().accept(y, "ZY");
            assertEquals("ZY", f.get().apply(y), f.name());
        }
    }

    @Test
    void theListedLimitCases() {
        y.setFormat("123456789");
        assertEquals("123456", y.getFormat());
        y.setComments(letters(40));
        assertEquals(letters(30), y.getComments());
        y.setSensitivityUnits(letters(24));
        assertEquals(letters(23), y.getSensitivityUnits());
        y.setResponseFile(letters(300));
        assertEquals(letters(259), y.getResponseFile());
    }

    @Test
    void limitsCountBytesOfModifiedUtf8() {
        String fits = letters(28) + "\u00e9"; // 28 + 2 bytes: exactly 30
        y.setComments(fits);
        assertEquals(fits, y.getComments());
        String straddles = letters(29) + "\u00e9"; // the second byte would be the 31st
        y.setComments(straddles);
        String got = y.getComments();
        assertTrue(got.startsWith(letters(29)), got);
        assertNotEquals(straddles, got);
        assertTrue(got.getBytes(StandardCharsets.ISO_8859_1).length <= 30, got);
        String euro = "\u20ac\u20ac"; // 3 bytes each: a format of 6 bytes holds both
        y.setFormat(euro + "x");
        assertEquals(euro, y.getFormat());
    }

    @Test
    void stationNameAndOrientationFillTheStationIdWithBlanks() {
        y.setStationName("ABC");
        assertEquals("ABC       ", y.getStationID());
        assertEquals("ABC", y.getStationName());

        y.setOrientation("Z");
        assertEquals("Z  ", y.getOrientation());
        assertEquals("ABC    Z  ", y.getStationID());

        y.setStationName("KRUC");
        y.setOrientation("HHZ");
        assertEquals("KRUC   HHZ", y.getStationID());
        y.setStationName("AB"); // the code's old bytes are cleared, the orientation stays
        assertEquals("AB     HHZ", y.getStationID());
        y.setOrientation("BHNXX");
        assertEquals("AB     BHN", y.getStationID());
        y.setStationName("");
        assertEquals("       BHN", y.getStationID());
        assertEquals("", y.getStationName());

        String seventy = letters(70);
        y.setStationName(seventy);
        assertEquals(seventy.substring(0, 5) + "  BHN", y.getStationID());
        assertEquals(seventy.substring(0, 60), y.getStationName());
    }

    @Test
    void aNewObjectsOrientationAloneGivesSevenBlanksFirst() {
        y.setOrientation("E");
        assertEquals("E  ", y.getOrientation());
        assertEquals("       E  ", y.getStationID());
    }

    @Test
    void doublesAreStoredAsTheNearestFloat() {
        double[][] cases = {
            {0.1, 0.10000000149011612},
            {-0.1, -0.10000000149011612},
            {16777217.0, 16777216.0}, // a tie rounds to even
            {1.0 + Math.ulp(1.0f) / 2, 1.0},
            {1e39, Double.POSITIVE_INFINITY},
            {1e-46, 0.0},
            {49.0619, (double) 49.0619f},
        };
        for (FloatField f : FLOAT_FIELDS) {
            for (double[] c : cases) {
                f.set().accept(y, c[0]);
                assertEquals(c[1], f.get().apply(y), f.name() + " set to " + c[0]);
            }
            f.set().accept(y, Double.NaN);
            assertTrue(Double.isNaN(f.get().apply(y)), f.name());
        }
    }

    @Test
    void eachSetterWritesOnlyItsOwnField() {
        for (int i = 0; i < TEXT_FIELDS.size(); i++) TEXT_FIELDS.get(i).set().accept(y, "t" + i);
        for (int i = 0; i < FLOAT_FIELDS.size(); i++) FLOAT_FIELDS.get(i).set().accept(y, i + 0.5);
        for (int i = 0; i < TEXT_FIELDS.size(); i++) assertEquals("t" + i, TEXT_FIELDS.get(i).get().apply(y));
        for (int i = 0; i < FLOAT_FIELDS.size(); i++) assertEquals(i + 0.5, FLOAT_FIELDS.get(i).get().apply(y));
        assertEquals("t0   " + "     ", y.getStationID());
    }

    @Test
    void aNullStringWritesNothing() {
        y.setStationName("ABC");
        for (TextField f : TEXT_FIELDS) {
            String before = f.get().apply(y);
            f.set().accept(y, null);
            assertEquals(before, f.get().apply(y), f.name());
        }
        y.setOrientation(null);
        assertEquals("ABC       ", y.getStationID());
    }

    @Test
    void disposeTwiceAndAnythingAfterItTouchesNoMemory() {
        y.dispose();
        assertEquals(0, y.handle);
        y.dispose();
        assertEquals(0, y.handle);
        assertFailureValues(y);
    }

    @Test
    void anObjectWithHandleZeroGivesFailureValues() {
        assertFailureValues(new YFile(0));
    }

    static void assertFailureValues(YFile none) {
        for (TextField f : TEXT_FIELDS) {
            f.set().accept(none, "value");
            assertEquals("", f.get().apply(none), f.name());
        }
        none.setOrientation("HHZ");
        assertEquals("", none.getStationID());
        assertEquals("", none.getOrientation());
        for (FloatField f : FLOAT_FIELDS) {
            f.set().accept(none, 1.0);
            assertEquals(0.0, f.get().apply(none), f.name());
        }
        none.dispose();
        assertEquals(0, none.handle);
    }

    @Test
    void everyConstructionMakesADistinctRecord() {
        YFile other = new YFile();
        try {
            assertNotEquals(y.handle, other.handle);
            other.setComments("other");
            assertEquals("", y.getComments());
        } finally {
            other.dispose();
        }
    }
}
