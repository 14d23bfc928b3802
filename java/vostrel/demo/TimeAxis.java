package vostrel.demo;

import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;

/** Ticks at round minutes for a time axis. */
final class TimeAxis {
    private TimeAxis() {}

    static final class Tick {
        final double fraction;
        final String label;
        final String date;

        Tick(double fraction, String label, String date) {
            this.fraction = fraction;
            this.label = label;
            this.date = date;
        }
    }

    private static final DateTimeFormatter HM = DateTimeFormatter.ofPattern("HH:mm").withZone(ZoneOffset.UTC);
    static final DateTimeFormatter DATE = DateTimeFormatter.ofPattern("yyyy-MM-dd").withZone(ZoneOffset.UTC);

    /** About `wanted` ticks at whole multiples of 1, 2, 5, 10, 15, 30 or 60 minutes. */
    static List<Tick> ticks(double start, double seconds, int wanted) {
        int[] steps = {60, 120, 300, 600, 900, 1800, 3600};
        int step = steps[steps.length - 1];
        for (int s : steps) {
            if (seconds / s <= wanted) {
                step = s;
                break;
            }
        }
        List<Tick> out = new ArrayList<>();
        for (double t = Math.ceil(start / step) * step; t <= start + seconds; t += step) {
            Instant at = Instant.ofEpochSecond((long) t);
            out.add(new Tick((t - start) / seconds, HM.format(at), DATE.format(at)));
        }
        return out;
    }
}
