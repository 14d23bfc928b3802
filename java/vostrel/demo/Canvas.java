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

    /** A line of a grid, lighter than the drawing's lines. */
    void gridLine(int x0, int y0, int x1, int y1);

    /** The colour of the lines that follow (0xRRGGBB), where the surface has colours; black is 0. */
    void color(int rgb);

    void text(int x, int y, String text);

    int textWidth(String text);

    int textHeight(String text);
}
