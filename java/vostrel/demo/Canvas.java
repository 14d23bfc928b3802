package vostrel.demo;

/**
 * What the seismogram's drawing needs of a surface: lines, text placed by the top left of its cell, and text
 * measured in the surface's pixels. The picture and the printed page implement it, so both show one drawing.
 */
interface Canvas {
    int width();

    int height();

    /** Pixels per millimetre. */
    int pixelsPerMm();

    /** Text of PrinterJob's size: a cell 20 x size pixels high at 300 dpi. */
    void font(int size);

    void line(int x0, int y0, int x1, int y1);

    void text(int x, int y, String text);

    int textWidth(String text);

    int textHeight(String text);
}
