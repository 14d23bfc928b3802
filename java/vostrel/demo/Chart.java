package vostrel.demo;

import java.util.List;

/**
 * The seismogram as drawn on the picture and on the printed page: a title and notes, one panel per component
 * with its trace id and an amplitude axis in raw counts (each trace to its own scale, or one for all), a light
 * grid, marks of times above the panels, and a time axis in UTC, with the date, under them.
 */
final class Chart {
    static final String COUNTS_LABEL = "raw counts";
    static final String TIME_LABEL = "time (UTC)";
    static final int TITLE_SIZE = 4, LABEL_SIZE = 2;
    /** The left margin in millimetres: the panels' edge, where the title starts too. */
    static final int LEFT_MM = 30;

    /** Each trace to the peak of its own, or all to the largest. */
    enum Scale { OWN, SHARED }

    /** A time marked above the panels, such as an event's origin. */
    record Mark(double time, String label) {}

    /** What one chart shows. */
    record Figure(String title, List<String> notes, List<Trace> traces, List<Mark> marks, Scale scale) {}

    /** Where the panels are, in the canvas's pixels. */
    static final class Layout {
        final int left, right, top, panel, count, mm;

        Layout(Canvas c, int headerHeight, int count) {
            mm = c.pixelsPerMm();
            left = LEFT_MM * mm;
            right = c.width() - 8 * mm;
            top = headerHeight + 12 * mm;
            int bottom = c.height() - 20 * mm;
            this.count = count;
            panel = (bottom - top) / count;
        }

        int panelTop(int k) {
            return top + panel * k + mm;
        }

        int panelBottom(int k) {
            return top + panel * (k + 1) - mm;
        }

        int width() {
            return right - left;
        }

        /** The time axis: the lowest panel's lower edge. */
        int axisY() {
            return panelBottom(count - 1);
        }
    }

    private Chart() {}

    /** Title and notes from the top left; the height they take. */
    static int header(Canvas c, String title, List<String> notes) {
        int mm = c.pixelsPerMm();
        c.font(TITLE_SIZE);
        c.text(LEFT_MM * mm, 8 * mm, title);
        int y = 8 * mm + c.textHeight(title) + mm;
        c.font(LABEL_SIZE);
        for (String line : notes) {
            c.text(LEFT_MM * mm, y, line);
            y += c.textHeight(line);
        }
        return y;
    }

    /**
     * The column of the panels' width `columns` that shows time t of the trace: the one whose slice of
     * samples (Trace.envelope) holds the sample at t.
     */
    static int column(Trace t, double time, int columns) {
        long sample = (long) Math.floor((time - t.start) * t.rate + 1e-6);
        return (int) Math.floorDiv(sample * columns, t.samples.length);
    }

    static void draw(Canvas c, Figure f) {
        List<Trace> traces = f.traces();
        Layout at = new Layout(c, header(c, f.title(), f.notes()), traces.size());
        int mm = at.mm;
        c.text(at.left - c.textWidth(COUNTS_LABEL) - mm, at.top - c.textHeight(COUNTS_LABEL) - mm, COUNTS_LABEL);

        Trace first = traces.get(0);
        List<TimeAxis.Tick> timeTicks = TimeAxis.ticks(first.start, first.end() - first.start, 8);
        int shared = 1;
        for (Trace t : traces) shared = Math.max(shared, t.peak());
        int plotW = at.width();
        for (int k = 0; k < traces.size(); k++) {
            Trace t = traces.get(k);
            int y0 = at.panelTop(k), y1 = at.panelBottom(k), mid = (y0 + y1) / 2;
            int peak = f.scale() == Scale.OWN ? t.peak() : shared;
            double scale = ((y1 - y0) / 2.0 - mm) / peak;
            List<Long> ticks = CountAxis.ticks(peak, 2);
            for (TimeAxis.Tick tick : timeTicks) {
                int x = at.left + (int) (plotW * tick.fraction);
                c.gridLine(x, y0 + 1, x, y1 - 1);
            }
            for (long v : ticks) {
                int ty = mid - (int) Math.round(v * scale);
                c.gridLine(at.left + 1, ty, at.right - 1, ty);
            }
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

        int top = at.panelTop(0);
        for (Mark m : f.marks()) {
            int x = at.left + column(first, m.time(), plotW);
            c.line(x, top - 3 * mm, x, top - 1);
            c.text(x + mm, top - 2 * mm - c.textHeight(m.label()), m.label());
        }

        int axisY = at.axisY();
        String day = null;
        for (TimeAxis.Tick tick : timeTicks) {
            int x = at.left + (int) (plotW * tick.fraction);
            c.line(x, axisY, x, axisY + 2 * mm);
            c.text(x - c.textWidth(tick.label) / 2, axisY + 3 * mm, tick.label);
            if (!tick.date.equals(day)) {  // the date under the first tick of each day
                day = tick.date;
                c.text(x - c.textWidth(day) / 2, axisY + 3 * mm + c.textHeight(day), day);
            }
        }
        c.text(at.right - c.textWidth(TIME_LABEL), axisY + 3 * mm + 2 * c.textHeight(TIME_LABEL), TIME_LABEL);
    }

    static void box(Canvas c, int x0, int y0, int x1, int y1) {
        c.line(x0, y0, x1, y0);
        c.line(x1, y0, x1, y1);
        c.line(x1, y1, x0, y1);
        c.line(x0, y1, x0, y0);
    }
}
