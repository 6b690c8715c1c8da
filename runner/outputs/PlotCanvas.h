// A small plotting layer over cairo: figures of stacked or side-by-side
// panels with axes, ticks, grid, labels, lines, markers and legends,
// written as PNG.
#pragma once

#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace karvo::runner {

struct Rgb {
    double r, g, b;
};

namespace colours {
inline constexpr Rgb black{0.1, 0.1, 0.1};
inline constexpr Rgb grey{0.55, 0.55, 0.55};
inline constexpr Rgb blue{0.12, 0.38, 0.75};
inline constexpr Rgb orange{0.93, 0.47, 0.10};
inline constexpr Rgb green{0.15, 0.60, 0.25};
inline constexpr Rgb red{0.80, 0.15, 0.15};
inline constexpr Rgb purple{0.50, 0.30, 0.70};
inline constexpr Rgb earth{0.30, 0.55, 0.85};
}  // namespace colours

// Tick positions at 1, 2 or 5 times a power of ten covering [lo, hi].
struct Ticks {
    double step = 1.0;
    std::vector<double> values;
};
Ticks niceTicks(double lo, double hi, int target = 6);

// The labels of one axis' ticks, all in one style: plain decimals, as few
// as the step needs ("0.5", "1000000"); or, when a label would reach 1e7 or
// come below 1e-3, every label as mantissa and power of ten, the mantissas
// with the same decimals ("5.0e6", "1.0e7", "1.5e7"; "1e6", "1e7"; zero
// stays "0").
std::vector<std::string> tickLabels(const std::vector<double>& values, double step);

class Figure {
public:
    Figure(int width, int height, const std::string& title);
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Throws std::runtime_error if the file cannot be written.
    void savePng(const std::string& path) const;

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

enum class LineStyle { Solid, Dashed, Dotted };

class Panel {
public:
    // The panel's outer box in pixels; the plot area lies inside it, with
    // room for the title, the tick labels and the axis labels.
    Panel(Figure& fig, double x, double y, double w, double h);

    void setTitle(std::string t) { title_ = std::move(t); }
    void setXLabel(std::string l) { xlabel_ = std::move(l); }
    void setYLabel(std::string l) { ylabel_ = std::move(l); }
    // Data ranges; nice() widens them to whole ticks.
    void setRange(double x0, double x1, double y0, double y1, bool nice = true);
    // Same scale on both axes (for trajectories): widens one range.
    void equalAspect();

    void drawFrame();  // grid, ticks, tick labels, axis labels, title
    void line(const std::vector<double>& xs, const std::vector<double>& ys, Rgb c, double width = 1.6,
              LineStyle style = LineStyle::Solid, const std::string& legend = "");
    void marker(double x, double y, Rgb c, double radiusPx = 4.0, const std::string& legend = "");
    void disc(double cx, double cy, double radius, Rgb fill, const std::string& legend = "");
    void verticalLine(double x, Rgb c, const std::string& label);
    void text(double x, double y, const std::string& s, Rgb c);
    void drawLegend();  // upper right corner (upper left with legendLeft)
    void legendLeft(bool left) { legendLeft_ = left; }
    // The legend as one row right of the title, above the plot area, where
    // it hides no data.
    void legendInTitleRow(bool on) { legendInTitleRow_ = on; }
    // Logarithmic y axis (base 10); set before setRange. Values <= 0 are
    // left out of lines.
    void setLogY(bool on) { logY_ = on; }

    double px(double x) const;  // data -> pixels
    double py(double y) const;
    double x0() const { return x0_; }
    double x1() const { return x1_; }
    double y0() const { return y0_; }
    double y1() const { return y1_; }

private:
    struct LegendEntry {
        std::string text;
        Rgb colour;
        LineStyle style;
        bool isMarker;
    };
    void clip(bool on);
    // The entry's line or dot, then its text starting textDx pixels to the
    // right of x; y is the text's baseline (pixels).
    static void drawLegendEntry(cairo_t* cr, const LegendEntry& e, double x, double y, double textDx);

    Figure& fig_;
    double bx_, by_, bw_, bh_;  // plot area in pixels
    double x0_ = 0, x1_ = 1, y0_ = 0, y1_ = 1;
    std::string title_, xlabel_, ylabel_;
    std::vector<LegendEntry> legend_;
    int verticalLabels_ = 0;
    bool legendLeft_ = false;
    bool legendInTitleRow_ = false;
    bool logY_ = false;
};

}  // namespace karvo::runner
