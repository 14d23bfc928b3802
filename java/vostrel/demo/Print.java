package vostrel.demo;

import java.util.List;
import vostrel.sys.PrinterJob;

/** A one-page seismogram on the default printer, through PrinterJob: the chart of the picture. */
final class Print {
    private Print() {}

    /** Returns null when printed, else why not. */
    static String page(List<Trace> traces, String title, String subtitle) {
        PrinterJob job = new PrinterJob();
        job.PrinterJobConstructor(false);
        if (job.status != 0) {
            job.end();
            return job.status == -1 ? "no printer" : "printer job could not be set up";
        }
        try {
            if (!job.startDoc()) return "the document did not start";
            if (!job.startPage()) return "the page did not start";
            PageCanvas page = new PageCanvas(job);
            Chart.draw(page, traces, title, subtitle);
            page.restoreFont();
            if (!job.endPage()) return "the page did not end";
            if (!job.endDoc()) return "the document did not end";
            return null;
        } finally {
            job.end();
        }
    }

    private static final class PageCanvas implements Canvas {
        private final PrinterJob job;
        private boolean fontSaved;

        PageCanvas(PrinterJob job) {
            this.job = job;
        }

        @Override public int width() { return job.getHpixels(); }

        @Override public int height() { return job.getVpixels(); }

        @Override public int pixelsPerMm() { return job.getHpixels() / Math.max(1, job.getHsize()); }

        @Override
        public void font(int size) {
            // The first change keeps the device's own font, given back at the end.
            job.setFont(size, !fontSaved);
            fontSaved = true;
        }

        void restoreFont() {
            if (fontSaved) job.restoreFont();
        }

        @Override
        public void line(int x0, int y0, int x1, int y1) {
            job.drawLine(x0, y0, x1, y1);
        }

        @Override
        public void text(int x, int y, String text) {
            job.drawString(x, y, text);
        }

        @Override
        public int textWidth(String text) {
            return job.stringWidth(text);
        }

        @Override
        public int textHeight(String text) {
            return job.stringHeight(text);
        }
    }
}
