package vostrel.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.util.function.Consumer;
import javax.imageio.ImageIO;

/** A picture of a figure of the printed page, drawn into a PNG. */
final class Plot {
    static final int WIDTH = 1600, HEIGHT = 1000, PIXELS_PER_MM = 6;

    private Plot() {}

    static final Color GRID = new Color(0xD8D8D8);

    static void png(Consumer<Canvas> figure, Path file) throws IOException {
        BufferedImage img = new BufferedImage(WIDTH, HEIGHT, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, WIDTH, HEIGHT);
        g.setColor(Color.BLACK);
        g.setStroke(new BasicStroke(1f));
        try {
            figure.accept(new ImageCanvas(g));
        } finally {
            g.dispose();
        }
        ImageIO.write(img, "png", file.toFile());
    }

    private static final class ImageCanvas implements Canvas {
        private final Graphics2D g;

        ImageCanvas(Graphics2D g) {
            this.g = g;
        }

        @Override public int width() { return WIDTH; }

        @Override public int height() { return HEIGHT; }

        @Override public int pixelsPerMm() { return PIXELS_PER_MM; }

        @Override
        public void font(int size) {
            // PrinterJob's cell of 20 x size pixels at 300 dpi, in this picture's pixels.
            float cell = size * 20f * PIXELS_PER_MM * 25.4f / 300f;
            Font f = new Font(Font.SERIF, Font.PLAIN, 1).deriveFont(cell);
            FontMetrics m = g.getFontMetrics(f);
            g.setFont(f.deriveFont(cell * cell / m.getHeight()));
        }

        @Override
        public void line(int x0, int y0, int x1, int y1) {
            g.drawLine(x0, y0, x1, y1);
        }

        @Override
        public void gridLine(int x0, int y0, int x1, int y1) {
            Color drawing = g.getColor();
            g.setColor(GRID);
            g.drawLine(x0, y0, x1, y1);
            g.setColor(drawing);
        }

        @Override
        public void color(int rgb) {
            g.setColor(new Color(rgb));
        }

        @Override
        public void text(int x, int y, String text) {
            g.drawString(text, x, y + g.getFontMetrics().getAscent());
        }

        @Override
        public int textWidth(String text) {
            return g.getFontMetrics().stringWidth(text);
        }

        @Override
        public int textHeight(String text) {
            return g.getFontMetrics().getHeight();
        }
    }
}
