package vostrel.demo;

import java.util.function.Consumer;
import vostrel.sys.PrinterJob;

/**
 * Figures on the default printer through PrinterJob, one page each, as the pictures show them. The job is
 * named by the first page's title, the first text it draws.
 */
final class Print {
    private Print() {}

    /** Returns null when printed, else why not. */
    @SafeVarargs
    static String pages(Consumer<Canvas>... figures) {
        PrinterJob job = new PrinterJob();
        job.PrinterJobConstructor(false);
        if (job.status != 0) {
            job.end();
            return job.status == -1 ? "no printer" : "printer job could not be set up";
        }
        try {
            if (!job.startDoc()) return "the document did not start";
            PageCanvas page = new PageCanvas(job);
            for (Consumer<Canvas> figure : figures) {
                if (!job.startPage()) return "a page did not start";
                figure.accept(page);
                if (!job.endPage()) return "a page did not end";
            }
            page.restoreFont();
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

        /** Dashes, a third of the line inked: lighter than lines, where there is only black. */
        @Override
        public void gridLine(int x0, int y0, int x1, int y1) {
            int length = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0));
            for (int at = 0; at < length; at += 6) {
                int to = Math.min(length, at + 2);
                job.drawLine(x0 + (x1 - x0) * at / length, y0 + (y1 - y0) * at / length, x0 + (x1 - x0) * to / length,
                        y0 + (y1 - y0) * to / length);
            }
        }

        @Override
        public void color(int rgb) {}  // black only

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
