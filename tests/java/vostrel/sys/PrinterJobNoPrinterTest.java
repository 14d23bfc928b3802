package vostrel.sys;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;
import vostrel.testsupport.ChildJvm;

/** A machine without a printer: CUPS_SERVER names a socket where no CUPS listens. */
class PrinterJobNoPrinterTest {
    @Test
    void constructorReportsNoPrinterAndLeavesTheFields() {
        PrinterJob job = new PrinterJob();
        job.pdlgHandle = 11;
        job.pdcHandle = 12;
        job.docInfoHandle = 13;
        job.oldFontHandle = 14;
        job.currentFontHandle = 15;
        job.PrinterJobConstructor(false);
        assertEquals(-1, job.status);
        assertEquals(11, job.pdlgHandle, "pdlgHandle");
        assertEquals(12, job.pdcHandle, "pdcHandle");
        assertEquals(13, job.docInfoHandle, "docInfoHandle");
        assertEquals(14, job.oldFontHandle, "oldFontHandle");
        assertEquals(15, job.currentFontHandle, "currentFontHandle");
        job.PrinterJobConstructor(true);  // no dialog on Linux: the same answer
        assertEquals(-1, job.status);
        assertEquals(11, job.pdlgHandle);
        // Not native blocks: the VM's finalize must not release them.
        job.pdlgHandle = job.pdcHandle = job.docInfoHandle = job.oldFontHandle = job.currentFontHandle = 0;
    }

    @Test
    void everyOperationOnTheFailedJobFailsWithoutTouchingMemory() throws Exception {
        ChildJvm run = ChildJvm.run(PrinterJobProbe.class, "failed");
        assertEquals(0, run.exitCode, run.toString());
        assertEquals("constructor status=-1 startDoc=false status=1 startPage=false endPage=false endDoc=false"
                     + " setFont=1 restoreFont=0 drawLine=0 width=0 height=0 caps=0,0,0,0 released",
                     run.stdout.trim(), run.toString());
    }
}
