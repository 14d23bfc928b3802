package vostrel.demo;

import java.util.List;

/**
 * The seismogram as drawn on the picture and on the printed page: a title, one panel per component with its
 * trace id and an amplitude axis in raw counts (one scale for all, so the components compare), and a time axis
 * in UTC under them.
 */
final class Chart {
    static final String COUNTS_LABEL = "raw counts";
    static final String TIME_LABEL = "time (UTC)";
    static final int TITLE_SIZE = 4, LABEL_SIZE = 2;
    /** The left margin in millimetres: the panels' edge, where the title starts too. */
    static final int LEFT_MM = 30;

    /** Where the panels are, in the canvas's pixels. */
    private static final class Layout {
        final int left, right, top, panel, count, mm;

        Layout(Canvas c, int headerHeight, int count) {
            mm = c.pixelsPerMm();
            left = LEFT_MM * mm;
            right = c.width() - 8 * mm;
            top = headerHeight + 12 * mm;
            int bottom = c.height() - 16 * mm;
            this.count = count;
            panel = (bottom - top) / count;
        }

        int panelTop(int k) {
            return top + panel * k + mm;
        }

        int panelBottom(int k) {
            return top + panel * (k + 1) - mm;
        }

        /** The time axis: the lowest panel's lower edge. */
        int axisY() {
            return panelBottom(count - 1);
        }
    }

    private Chart() {}

    static void draw(Canvas c, List<Trace> traces, String title, String subtitle) {
        int mm = c.pixelsPerMm();
        c.font(TITLE_SIZE);
        c.text(LEFT_MM * mm, 8 * mm, title);
        int y = 8 * mm + c.textHeight(title) + mm;
        c.font(LABEL_SIZE);
        c.text(LEFT_MM * mm, y, subtitle);
        Layout at = new Layout(c, y + c.textHeight(subtitle), traces.size());
        c.text(at.left - c.textWidth(COUNTS_LABEL) - mm, at.top - c.textHeight(COUNTS_LABEL) - mm, COUNTS_LABEL);

        int peak = 1;
        for (Trace t : traces) peak = Math.max(peak, t.peak());
        List<Long> ticks = CountAxis.ticks(peak, 2);
        int plotW = at.right - at.left;
        for (int k = 0; k < traces.size(); k++) {
            Trace t = traces.get(k);
            int y0 = at.panelTop(k), y1 = at.panelBottom(k), mid = (y0 + y1) / 2;
            double scale = ((y1 - y0) / 2.0 - mm) / peak;
            box(c, at.left, y0, at.right, y1);
            int[][] env = t.envelope(plotW);
            for (int col = 0; col < plotW; col++) {
                c.line(at.left + col, mid - (int) (env[col][1] * scale), at.left + col,
                        mid - (int) (env[col][0] * scale) + 1);
            }
            for (long v : ticks) {
                int ty = mid - (int) Math.round(v * scale);
                String label = CountAxis.label(v);
                c.line(at.left - 2 * mm, ty, at.left, ty);
                c.text(at.left - 3 * mm - c.textWidth(label), ty - c.textHeight(label) / 2, label);
            }
            c.text(at.left + 2 * mm, y0 + mm, t.id());
        }

        Trace first = traces.get(0);
        int axisY = at.axisY();
        for (TimeAxis.Tick tick : TimeAxis.ticks(first.start, first.end() - first.start, 8)) {
            int x = at.left + (int) (plotW * tick.fraction);
            c.line(x, axisY, x, axisY + 2 * mm);
            c.text(x - c.textWidth(tick.label) / 2, axisY + 3 * mm, tick.label);
        }
        c.text(at.right - c.textWidth(TIME_LABEL), axisY + 3 * mm + c.textHeight(TIME_LABEL) + mm, TIME_LABEL);
    }

    private static void box(Canvas c, int x0, int y0, int x1, int y1) {
        c.line(x0, y0, x1, y0);
        c.line(x1, y0, x1, y1);
        c.line(x1, y1, x0, y1);
        c.line(x0, y1, x0, y0);
    }
}
