package vostrel.sys;

/**
 * Run in a child JVM by the tests: drives a job along a path that would
 * crash a careless native side, and prints every result.
 *   failed: every operation on a job whose constructor found no printer
 *   twice:  a job released by end and then by finalize
 */
public final class PrinterJobProbe {
    private PrinterJobProbe() {}

    @SuppressWarnings({"deprecation", "removal"})
    public static void main(String[] args) {
        PrinterJob job = new PrinterJob();
        job.PrinterJobConstructor(false);
        StringBuilder out = new StringBuilder("constructor status=" + job.status);
        if (args[0].equals("failed")) {
            out.append(" startDoc=").append(job.startDoc()).append(" status=").append(job.status)
               .append(" startPage=").append(job.startPage())
               .append(" endPage=").append(job.endPage())
               .append(" endDoc=").append(job.endDoc())
               .append(" setFont=").append(job.setFont(10, true))
               .append(" restoreFont=").append(job.restoreFont())
               .append(" drawLine=").append(job.drawLine(0, 0, 10, 10));
            job.drawString(0, 0, "x");
            out.append(" width=").append(job.stringWidth("x"))
               .append(" height=").append(job.stringHeight("x"))
               .append(" caps=").append(job.getHpixels()).append(',').append(job.getVpixels())
               .append(',').append(job.getHsize()).append(',').append(job.getVsize());
        } else {
            job.setFont(10, false);
            job.setFont(12, true);
            job.startDoc();
            job.startPage();
            job.end();
            out.append(" fields=").append(job.pdlgHandle | job.pdcHandle | job.docInfoHandle
                                          | job.oldFontHandle | job.currentFontHandle);
        }
        job.end();
        job.finalize();
        out.append(" released");
        System.out.println(out);
    }
}
