package vostrel.demo;

import java.util.List;
import vostrel.sys.PrinterJob;

/** A one-page seismogram on the default printer, through PrinterJob. */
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
            draw(job, traces, title, subtitle);
            if (!job.endPage()) return "the page did not end";
            if (!job.endDoc()) return "the document did not end";
            return null;
        } finally {
            job.end();
        }
    }

    private static void draw(PrinterJob job, List<Trace> traces, String title, String subtitle) {
        int w = job.getHpixels(), h = job.getVpixels();
        int mmX = w / Math.max(1, job.getHsize());  // pixels per millimetre
        int left = 20 * mmX, right = w - 12 * mmX, top = 18 * mmX;
        job.setFont(4, false);
        job.drawString(left, top, title);
        int y = top + job.stringHeight(title) + mmX;
        job.setFont(2, true);
        job.drawString(left, y, subtitle);
        y += job.stringHeight(subtitle) + 6 * mmX;

        int axisSpace = 14 * mmX, bottom = h - 20 * mmX;
        int panel = (bottom - axisSpace - y) / traces.size();
        int plotW = right - left;
        for (int k = 0; k < traces.size(); k++) {
            Trace t = traces.get(k);
            int y0 = y + panel * k, mid = y0 + panel / 2;
            double scale = (panel / 2.0 - 2 * mmX) / t.peak();
            box(job, left, y0 + mmX, right, y0 + panel - mmX);
            int[][] env = t.envelope(plotW);
            for (int c = 0; c < plotW; c++) {
                job.drawLine(left + c, mid - (int) (env[c][1] * scale), left + c, mid - (int) (env[c][0] * scale) + 1);
            }
            job.drawString(left - 14 * mmX, mid - job.stringHeight(t.channel) / 2, t.channel);
            job.drawString(left + 2 * mmX, y0 + 2 * mmX, String.format("peak %,d counts", t.peak()));
        }
        int axisY = y + panel * traces.size();
        Trace first = traces.get(0);
        for (TimeAxis.Tick tick : TimeAxis.ticks(first.start, first.seconds(), 8)) {
            int x = left + (int) (plotW * tick.fraction);
            job.drawLine(x, axisY, x, axisY + 2 * mmX);
            job.drawString(x - job.stringWidth(tick.label) / 2, axisY + 3 * mmX, tick.label);
        }
        String utc = "time (UTC)";
        job.drawString(right - job.stringWidth(utc), axisY + 8 * mmX, utc);
        job.restoreFont();
    }

    private static void box(PrinterJob job, int x0, int y0, int x1, int y1) {
        job.drawLine(x0, y0, x1, y0);
        job.drawLine(x1, y0, x1, y1);
        job.drawLine(x1, y1, x0, y1);
        job.drawLine(x0, y1, x0, y0);
    }
}
