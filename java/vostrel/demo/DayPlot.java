package vostrel.demo;

import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.List;

/**
 * A day plot (helicorder), the station operator's quick look: one trace cut into lines of a fixed length,
 * each line under the one before, all on one scale set by the background noise, larger swings clipped at one
 * line spacing, the lines in turns of colour where the surface has them.
 */
final class DayPlot {
    static final String TIME_LABEL = "minutes after the line's start (UTC)";
    static final int[] COLOURS = {0x000000, 0xB00000, 0x0000B0, 0x006000};

    /** What one day plot shows. */
    record Figure(String title, Trace trace, int minutesPerLine) {
        double lineSeconds() {
            return minutesPerLine * 60.0;
        }

        /** The start of the first line: the line boundary at or before the first sample. */
        double firstLine() {
            return Math.floor(trace.start / lineSeconds()) * lineSeconds();
        }

        int lines() {
            return (int) Math.ceil((trace.end() + 1 / trace.rate - firstLine()) / lineSeconds());
        }

        /** Counts per line spacing: sixteen times the noise's standard deviation, to a round number. */
        long spacingCounts() {
            int[] sorted = trace.samples.clone();
            for (int i = 0; i < sorted.length; i++) sorted[i] = Math.abs(sorted[i]);
            java.util.Arrays.sort(sorted);
            double sigma = sorted[sorted.length / 2] / 0.6745;  // the median absolute value of Gaussian noise
            return CountAxis.step(Math.max(1, (long) (16 * sigma)), 1);
        }

        List<String> notes() {
            DateTimeFormatter hm = DateTimeFormatter.ofPattern("HH:mm").withZone(ZoneOffset.UTC);
            double end = firstLine() + lines() * lineSeconds();
            return List.of(
                    String.format("%s, %s, %s to %s UTC at %.0f Hz, %d minutes a line; as read back from its ring.",
                            trace.id(), TimeAxis.DATE.format(Instant.ofEpochSecond((long) firstLine())),
                            hm.format(Instant.ofEpochSecond((long) firstLine())),
                            hm.format(Instant.ofEpochSecond((long) end)), trace.rate, minutesPerLine),
                    String.format("One line spacing is %s counts; larger swings are clipped at one spacing.",
                            CountAxis.label(spacingCounts())));
        }
    }

    private DayPlot() {}

    static void draw(Canvas c, Figure f) {
        int mm = c.pixelsPerMm();
        int top = Chart.header(c, f.title(), f.notes()) + 8 * mm;
        int left = Chart.LEFT_MM * mm, right = c.width() - 8 * mm, bottom = c.height() - 20 * mm;
        int plotW = right - left, lines = f.lines();
        double spacing = (bottom - top) / (double) lines, pixelsPerCount = spacing / f.spacingCounts();
        Trace t = f.trace();
        long perLine = Math.round(f.lineSeconds() * t.rate);
        DateTimeFormatter hm = DateTimeFormatter.ofPattern("HH:mm").withZone(ZoneOffset.UTC);
        for (int line = 0; line < lines; line++) {
            double lineStart = f.firstLine() + line * f.lineSeconds();
            int mid = top + (int) Math.round(spacing * (line + 0.5));
            String label = hm.format(Instant.ofEpochSecond((long) lineStart));
            c.color(0);
            c.text(left - 3 * mm - c.textWidth(label), mid - c.textHeight(label) / 2, label);
            c.color(COLOURS[line % COLOURS.length]);
            long i0 = Math.round((lineStart - t.start) * t.rate);
            int clip = (int) Math.round(spacing);
            for (int col = 0; col < plotW; col++) {
                long from = Math.max(0, i0 + perLine * col / plotW), to = Math.min(t.samples.length,
                        i0 + Math.max(perLine * (col + 1) / plotW, perLine * col / plotW + 1));
                if (from >= to) continue;
                int lo = Integer.MAX_VALUE, hi = Integer.MIN_VALUE;
                for (long i = from; i < to; i++) {
                    lo = Math.min(lo, t.samples[(int) i]);
                    hi = Math.max(hi, t.samples[(int) i]);
                }
                int yHi = mid - clamp((int) Math.round(hi * pixelsPerCount), clip);
                int yLo = mid - clamp((int) Math.round(lo * pixelsPerCount), clip);
                c.line(left + col, yHi, left + col, yLo + 1);
            }
        }
        c.color(0);
        Chart.box(c, left, top, right, bottom);
        for (int m = 0; m <= f.minutesPerLine(); m++) {
            int x = left + (int) Math.round((double) plotW * m / f.minutesPerLine());
            c.line(x, bottom, x, bottom + (m % 5 == 0 ? 2 : 1) * mm);
            if (m % 5 == 0) {
                String label = Integer.toString(m);
                c.text(x - c.textWidth(label) / 2, bottom + 3 * mm, label);
            }
        }
        c.text(right - c.textWidth(TIME_LABEL), bottom + 3 * mm + c.textHeight(TIME_LABEL), TIME_LABEL);
    }

    private static int clamp(int v, int limit) {
        return Math.max(-limit, Math.min(limit, v));
    }
}
