package vostrel.sys;

/**
 * Stand-in for the application's printer job: the native methods of
 * hostservices. The job's native blocks are held in the handle fields; the
 * outcome of the constructor and of starting documents and pages in status.
 */
public class PrinterJob {
    static {
        System.loadLibrary("hostservices");
    }

    public int pdlgHandle;
    public int pdcHandle;
    public int docInfoHandle;
    public int oldFontHandle;
    public int currentFontHandle;
    public int status;

    /** With true the print dialog is shown (Windows); false takes the default printer. */
    public native void PrinterJobConstructor(boolean showDialog);

    public native boolean startDoc();
    public native boolean endDoc();
    public native boolean startPage();
    public native boolean endPage();
    public native int drawLine(int x1, int y1, int x2, int y2);
    public native void drawString(int x, int y, String text);
    public native int setFont(int size, boolean saveCurrent);
    public native int restoreFont();
    public native int stringHeight(String text);
    public native int stringWidth(String text);
    public native int getHpixels();
    public native int getVpixels();
    public native int getHsize();
    public native int getVsize();
    public native void end();

    @Override
    @SuppressWarnings({"deprecation", "removal"})
    protected native void finalize();
}
