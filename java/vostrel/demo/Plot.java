package vostrel.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;

/** A picture of the seismogram: one panel per component over a shared time axis. */
final class Plot {
    private Plot() {}

    static void png(List<Trace> traces, String title, Path file) throws IOException {
        int w = 1600, panel = 260, top = 60, left = 90, right = 30, axis = 50;
        int h = top + panel * traces.size() + axis;
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, w, h);
        g.setColor(Color.BLACK);
        g.setFont(new Font(Font.SERIF, Font.BOLD, 22));
        g.drawString(title, left, 36);
        g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 14));
        int plotW = w - left - right;
        for (int k = 0; k < traces.size(); k++) {
            Trace t = traces.get(k);
            int y0 = top + panel * k, mid = y0 + panel / 2;
            double scale = (panel / 2.0 - 10) / t.peak();
            g.setColor(new Color(0xEEEEEE));
            g.drawLine(left, mid, left + plotW, mid);
            g.setColor(new Color(0x1F3A93));
            g.setStroke(new BasicStroke(1f));
            int[][] env = t.envelope(plotW);
            for (int c = 0; c < plotW; c++) {
                g.drawLine(left + c, mid - (int) (env[c][1] * scale), left + c, mid - (int) (env[c][0] * scale));
            }
            g.setColor(Color.BLACK);
            g.drawRect(left, y0 + 4, plotW, panel - 8);
            g.drawString(t.channel, 20, mid + 5);
            g.drawString(String.format("±%,d counts", t.peak()), left + 6, y0 + 22);
        }
        Trace first = traces.get(0);
        int axisY = top + panel * traces.size();
        for (TimeAxis.Tick tick : TimeAxis.ticks(first.start, first.seconds(), 10)) {
            int x = left + (int) (plotW * tick.fraction);
            g.drawLine(x, axisY, x, axisY + 8);
            g.drawString(tick.label, x - 18, axisY + 26);
        }
        g.drawString("UTC", left + plotW - 30, axisY + 44);
        g.dispose();
        ImageIO.write(img, "png", file.toFile());
    }
}
