package vostrel.sys;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.UUID;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;

/** The printer job on the test CUPS, whose default printer is a CUPS-PDF queue (A4, 300 dpi). */
class PrinterJobTest {
    private PrinterJob job;

    @BeforeEach
    void construct() {
        job = new PrinterJob();
        job.PrinterJobConstructor(false);
        assertEquals(0, job.status, "no default printer: is the test CUPS running?");
    }

    @AfterEach
    void release() {
        job.end();
    }

    private static int cell(int handle) {
        return NativeMemory.intAt(handle, 0);
    }

    @Test
    void defaultPrinterGivesTheRecordsAndAnA4DeviceContextAt300Dpi() {
        for (int f : new int[] {job.pdlgHandle, job.pdcHandle, job.docInfoHandle, job.oldFontHandle,
                                job.currentFontHandle}) {
            assertNotEquals(0, f);
        }
        assertEquals(job.pdlgHandle + 16, job.pdcHandle);
        assertEquals(66, NativeMemory.intAt(job.pdlgHandle, 0));
        assertEquals(0x500, NativeMemory.intAt(job.pdlgHandle, 20));
        assertNotEquals(0, NativeMemory.intAt(job.pdcHandle, 0));
        assertEquals(0, cell(job.oldFontHandle));
        assertEquals(0, cell(job.currentFontHandle));
        assertEquals(2479, job.getHpixels(), "getHpixels");
        assertEquals(3508, job.getVpixels(), "getVpixels");
        assertEquals(209, job.getHsize(), "getHsize");
        assertEquals(297, job.getVsize(), "getVsize");

        PrinterJob withDialog = new PrinterJob();
        withDialog.PrinterJobConstructor(true);
        assertEquals(0, withDialog.status);
        assertEquals(0x100, NativeMemory.intAt(withDialog.pdlgHandle, 20));
        withDialog.end();
    }

    @Test
    void setFontMakesTheRomanFaceOfTwentyPixelsPerSize() {
        int before = job.stringHeight("X");
        assertEquals(0, job.restoreFont());  // nothing saved yet: nothing changes
        assertEquals(before, job.stringHeight("X"));
        assertEquals(0, cell(job.currentFontHandle));

        assertEquals(1, job.setFont(10, false));
        assertNotEquals(0, cell(job.currentFontHandle));
        assertEquals(0, cell(job.oldFontHandle));
        // The cell of a 200-pixel character height in Liberation Serif: 178 ascent + 43 descent.
        assertEquals(221, job.stringHeight("X"));
        job.setFont(20, false);
        assertEquals(442, job.stringHeight("X"), 1);
    }

    @Test
    void restoreFontMakesTheSavedFontCurrentAgain() {
        job.setFont(10, false);
        int ten = cell(job.currentFontHandle);
        int tenHeight = job.stringHeight("X");
        assertEquals(1, job.setFont(12, true));
        assertEquals(ten, cell(job.oldFontHandle));
        assertNotEquals(tenHeight, job.stringHeight("X"));
        job.setFont(8, false);
        assertEquals(ten, cell(job.oldFontHandle));

        assertEquals(0, job.restoreFont());
        assertEquals(ten, cell(job.currentFontHandle));
        assertEquals(ten, cell(job.oldFontHandle));
        assertEquals(tenHeight, job.stringHeight("X"));
        assertEquals(0, job.restoreFont());
        assertEquals(tenHeight, job.stringHeight("X"));
    }

    @Test
    void textIsTheModifiedUtf8BytesAsSingleByteCharacters() {
        job.setFont(10, false);
        // C3 A9 drawn as the two characters of code page 1252, "Ã©": far wider than "é".
        int eAcute = job.stringWidth("\u00e9");
        assertTrue(eAcute > 3 * job.stringWidth("e"), "width " + eAcute);
        assertEquals(job.stringWidth("A\u00e9"), job.stringWidth("A") + eAcute, 1);
        assertEquals(job.stringHeight("X"), job.stringHeight("\u00e9"));
        assertEquals(0, job.stringWidth(""));
    }

    @Test
    void statusFollowsTheStartsOfDocumentAndPage() {
        assertFalse(job.startPage());  // no document yet
        assertEquals(1, job.status);
        assertTrue(job.startDoc());
        assertEquals(0, job.status);
        assertEquals(20, NativeMemory.intAt(job.docInfoHandle, 0));
        assertEquals(0, NativeMemory.byteAt(NativeMemory.address(NativeMemory.intAt(job.docInfoHandle, 4))));
        for (int offset = 8; offset < 20; offset += 4) {
            assertEquals(0, NativeMemory.intAt(job.docInfoHandle, offset));
        }
        assertFalse(job.startDoc());  // one document at a time
        assertEquals(1, job.status);
        assertFalse(job.endPage());  // no page open
        assertTrue(job.startPage());
        assertEquals(1, job.status);  // a success leaves it as it was
        assertTrue(job.endPage());
        assertTrue(job.endDoc());
        assertFalse(job.endDoc());
        assertTrue(job.startDoc());
        assertEquals(0, job.status);
    }

    @Test
    void releasedTwiceFreesNothingTwice() throws Exception {
        ChildJvm run = ChildJvm.run(PrinterJobProbe.class, "twice");
        assertEquals(0, run.exitCode, run.toString());
        assertEquals("constructor status=0 fields=0 released", run.stdout.trim(), run.toString());
    }

    /**
     * A size means 20 device pixels of character height (of cell height when
     * negative), up to the page height: every larger size draws the same
     * page-high character, none wraps, and the job still prints.
     */
    @Test
    void absurdFontSizesDrawAtMostAPageHighCharacterAndTheJobStillPrints() {
        int page = job.getVpixels();
        assertTrue(job.startDoc());
        assertTrue(job.startPage());
        int pageHigh = (page + 19) / 20;  // the first size of a character taller than the page
        job.setFont(pageHigh, false);
        int tallest = job.stringHeight("X");
        int tallestWidth = job.stringWidth("Wide");
        assertTrue(tallest > page && tallest < 2 * page, "cell of a page-high character: " + tallest);
        for (int size : new int[] {pageHigh + 1, 1000, 1_000_000, 107_374_183, 107_374_184, Integer.MAX_VALUE}) {
            assertEquals(1, job.setFont(size, false));
            assertEquals(tallest, job.stringHeight("X"), "size " + size);
            assertEquals(tallestWidth, job.stringWidth("Wide"), "size " + size);
            job.drawString(0, 0, "Wide");
        }
        for (int size : new int[] {-pageHigh, -1_000_000, -107_374_184, Integer.MIN_VALUE}) {
            assertEquals(1, job.setFont(size, false));
            assertEquals(page, job.stringHeight("X"), 1, "a page-high cell for size " + size);
            job.drawString(0, 0, "Wide");
        }
        for (int size : new int[] {-1, 0, 1}) {
            job.setFont(size, false);
            int height = job.stringHeight("X");
            assertTrue(height > 0 && height < tallest, "size " + size + ": " + height);
        }
        // Wider than any int: the widest int, not a wrapped number.
        job.setFont(Integer.MAX_VALUE, false);
        assertEquals(Integer.MAX_VALUE, job.stringWidth("W".repeat(2_000_000)));
        assertTrue(job.endPage());
        assertTrue(job.endDoc(), "the job was not printed");
    }

    @Test
    void releaseOnOneThreadWhileOthersUseTheJobNeverFollowsFreedBlocks() throws Exception {
        for (int run = 0; run < 3; ++run) {
            ChildJvm child = ChildJvm.run(60, PrinterJobProbe.class, "race");
            assertEquals(0, child.exitCode, child.toString());
            String[] counts = child.stdout.trim().split(" ");
            assertEquals(2, counts.length, child.toString());
            assertTrue(Long.parseLong(counts[0]) > 0, "no call found the device: " + child);
            assertTrue(Long.parseLong(counts[1]) > 0, "no release came between the calls: " + child);
        }
    }

    /** The page that check_pdf.sh checks, as the Windows build prints it under Wine. */
    @Test
    void printsATestPage() throws Exception {
        String title = "Linux test page " + UUID.randomUUID().toString().substring(0, 8);
        assertTrue(job.startDoc());
        assertTrue(job.startPage());
        job.setFont(10, false);
        job.drawString(300, 300, title);
        job.setFont(20, true);
        job.drawString(300, 600, "Large");
        job.restoreFont();
        job.setFont(5, false);
        job.drawString(300, 1000, "Small caf\u00e9");
        int cafeWidth = job.stringWidth("caf\u00e9");
        assertNotEquals(0, job.drawLine(300, 1500, 2179, 1500));
        assertNotEquals(0, job.drawLine(1000, 1600, 1000, 2600));
        assertTrue(job.endPage());
        assertTrue(job.endDoc());

        String report = check(title);
        Matcher m = Pattern.compile("width cafe=([0-9.]+) px").matcher(report);
        assertTrue(m.find(), report);
        assertEquals(cafeWidth, Double.parseDouble(m.group(1)), 2.0, report);
    }

    private static String check(String title) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(System.getenv("VOSTREL_CHECK_PDF"), System.getenv("VOSTREL_PDF_DIR"), title)
                        .redirectErrorStream(true).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        p.getInputStream().transferTo(out);
        String report = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), report);
        return report;
    }
}
