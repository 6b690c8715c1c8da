/*
 * Draws plots with cairo onto an in-memory ARGB image. A Figure owns the surface and context, and
 * each Panel maps data coordinates into a rectangle of it. A panel's ranges must be set before it
 * draws; lines, markers, discs, vertical lines and texts are clipped to its box, and drawLegend
 * shows only the entries recorded before the call. niceTicks picks steps of 1, 2 or 5 times a
 * power of ten, and tickLabels formats all labels of an axis alike. savePng writes the PNG through
 * a whole-file writer, handing it to the thread's PendingOutputs when one is collecting.
 */
#include "outputs/PlotCanvas.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "karvohost/WholeFile.h"
#include "outputs/CairoLibrary.h"
#include "outputs/OutputFiles.h"

namespace karvo::runner {

namespace {

constexpr const char* kFont = "DejaVu Sans";

void setColour(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo::set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Dash lengths are in pixels. The solid branch clears any dash left by an earlier call, which
// matters because every panel of a figure shares one context.
void setStyle(cairo_t* cr, LineStyle s, double width) {
    cairo::set_line_width(cr, width);
    if (s == LineStyle::Dashed) {
        const double d[] = {7.0, 4.0};
        cairo::set_dash(cr, d, 2, 0);
    } else if (s == LineStyle::Dotted) {
        const double d[] = {1.5, 3.0};
        cairo::set_dash(cr, d, 2, 0);
    } else {
        cairo::set_dash(cr, nullptr, 0, 0);
    }
}

// x_advance includes the trailing spacing; it is the width used for centring and right-aligning
// text.
double textWidth(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t ext;
    cairo::text_extents(cr, s.c_str(), &ext);
    return ext.x_advance;
}

}  // namespace

// Values within a millionth of a step of zero count as zero, so a tick such as 1e-17 from summing
// steps prints as "0" and does not drive the choice of format.
std::vector<std::string> tickLabels(const std::vector<double>& values, double step) {
    double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
    for (double v : values)
        if (std::abs(v) >= step * 1e-6) {
            largest = std::max(largest, std::abs(v));
            smallest = std::min(smallest, std::abs(v));
        }
    std::vector<std::string> labels;
    // Exponent form is used when the largest nonzero value reaches 1e7 or the smallest is below
    // 1e-3: values 0, 5e-4 and 1e-3 give "0", "5e-4" and "1e-3".
    if (largest >= 1e7 || smallest < 1e-3) {
        // m e k: the mantissa with as many decimals (up to 3) as the
        // label that needs most, the same on every label.
        const auto split = [](double v, int& e) {
            // The 1e-9 guards exact powers of ten whose log10 falls just below a whole number.
            e = static_cast<int>(std::floor(std::log10(std::abs(v)) + 1e-9));
            return v / std::pow(10.0, e);
        };
        int decimals = 0;
        for (double v : values) {
            if (std::abs(v) < step * 1e-6) continue;
            int e = 0;
            const double m = split(v, e);
            int d = 0;
            while (d < 3 && std::abs(m * std::pow(10.0, d) - std::round(m * std::pow(10.0, d))) > 1e-6) ++d;
            decimals = std::max(decimals, d);
        }
        for (double v : values) {
            if (std::abs(v) < step * 1e-6) {
                labels.push_back("0");
                continue;
            }
            int e = 0;
            double m = split(v, e);
            if (std::abs(std::round(m * std::pow(10.0, decimals))) >= 10.0 * std::pow(10.0, decimals)) {
                m /= 10.0;  // 9.9996 rounds to 10: one power of ten up
                ++e;
            }
            labels.push_back(fmt::format("{:.{}f}e{}", m, decimals, e));
        }
        return labels;
    }
    // Fixed form takes just enough decimals for the step: a step of 0.2 gives one, 0.05 gives two,
    // and steps of 1 or more give none.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    for (double v : values) labels.push_back(fmt::format("{:.{}f}", std::abs(v) < step * 1e-6 ? 0.0 : v, decimals));
    return labels;
}

// An empty, reversed or non-finite range gives a single tick at lo with step 1.
Ticks niceTicks(double lo, double hi, int target) {
    Ticks t;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) {
        t.step = 1.0;
        t.values = {lo};
        return t;
    }
    // The raw step (range over target) is rounded to 1, 2, 5 or 10 times its power of ten. For
    // example, 0 to 37 with target 5 gives raw 7.4 and step 5, so the ticks are 0, 5, …, 35.
    const double raw = (hi - lo) / std::max(1, target);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    t.step = (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * mag;
    // Ticks start at the first multiple of the step at or above lo; the tolerances keep ends that
    // fall on a multiple despite rounding.
    for (double v = std::ceil(lo / t.step - 1e-9) * t.step; v <= hi + t.step * 1e-9; v += t.step) t.values.push_back(v);
    return t;
}

// The page is painted white, then the title is drawn centred, bold at size 18, with its baseline
// 26 px from the top; panels are placed below it.
Figure::Figure(int width, int height, const std::string& title) : width_(width), height_(height) {
    surface_ = cairo::image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr_ = cairo::create(surface_);
    cairo::set_source_rgb(cr_, 1, 1, 1);
    cairo::paint(cr_);
    cairo::select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo::set_font_size(cr_, 18);
    setColour(cr_, colours::black);
    cairo::move_to(cr_, (width - textWidth(cr_, title)) / 2.0, 26);
    cairo::show_text(cr_, title.c_str());
}

Figure::~Figure() {
    cairo::destroy(cr_);
    cairo::surface_destroy(surface_);
}

// The PNG goes through a whole-file writer: never half a picture at the
// name, never through a link standing there.
void Figure::savePng(const std::string& path) const {
    // Flushes before reading, so every drawing still pending is in the image.
    cairo::surface_flush(surface_);
    auto file = std::make_unique<host::files::WholeFileWriter>(path);
    // Cairo's stream callback: each chunk goes to the writer, and a failed write makes cairo stop
    // with a write error.
    const auto toFile = [](void* writer, const unsigned char* data, unsigned int length) {
        const bool ok = static_cast<host::files::WholeFileWriter*>(writer)->write(
            std::string_view(reinterpret_cast<const char*>(data), length));
        return ok ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    };
    // Throws only when cairo failed while the writer reported nothing; an error held by the writer
    // is left for the later commit step to report.
    if (file->error().empty() &&
        cairo::surface_write_to_png_stream(surface_, toFile, file.get()) != CAIRO_STATUS_SUCCESS &&
        file->error().empty())
        throw std::runtime_error(fmt::format("{}: cannot draw the picture", path));
    // While a CollectPictures lives on this thread, the writer is handed over uncommitted and the
    // set puts it in place later.
    if (PendingOutputs* pending = CollectPictures::current()) {
        pending->add(std::move(file), "picture");
        return;
    }
    if (const std::string why = file->commit(); !why.empty())
        throw std::runtime_error(fmt::format("{}: the picture {}", path, why));
}

// The plot box is inset from the panel rectangle: 78 px on the left for the y tick and axis
// labels, 30 px above for the panel title, 16 px on the right and 50 px below for the x labels.
Panel::Panel(Figure& fig, double x, double y, double w, double h)
    : fig_(fig), bx_(x + 78), by_(y + 30), bw_(w - 78 - 16), bh_(h - 30 - 50) {}

void Panel::setRange(double x0, double x1, double y0, double y1, bool nice) {
    // fix turns a non-finite pair into 0..1 and widens an empty or near-empty range by 5% of |hi|,
    // at least 0.5: 100..100 becomes 95..105, and 0..0 becomes −0.5..0.5.
    auto fix = [](double& lo, double& hi) {
        if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
        if (hi - lo <= std::max(std::abs(hi), 1.0) * 1e-9) {
            const double pad = std::max(std::abs(hi) * 0.05, 0.5);
            lo -= pad;
            hi += pad;
        }
    };
    // A log axis keeps its range as log10, with non-positive ends first lifted to 1e-300; whole
    // decades are taken below, so 3..4000 becomes 1..10000. logY_ must already be set when this is
    // called.
    if (logY_) {
        y0 = std::log10(std::max(y0, 1e-300));
        y1 = std::log10(std::max(y1, 1e-300));
    }
    fix(x0, x1);
    fix(y0, y1);
    x0_ = x0;
    x1_ = x1;
    y0_ = y0;
    y1_ = y1;
    if (logY_) {
        y0_ = std::floor(y0_);
        y1_ = std::ceil(y1_);
    } else if (nice) {
        // With nice set, the y range is widened outwards to whole tick steps; x is left as given.
        const Ticks ty = niceTicks(y0, y1);
        y0_ = std::floor(y0 / ty.step + 1e-9) * ty.step;
        y1_ = std::ceil(y1 / ty.step - 1e-9) * ty.step;
    }
}

void Panel::equalAspect() {
    // Compares units per pixel on both axes and widens the other axis about its centre to match:
    // ±15000 on a 696×690 box widens x to about ±15130.
    const double sx = (x1_ - x0_) / bw_, sy = (y1_ - y0_) / bh_;
    if (sx > sy) {
        const double c = (y0_ + y1_) / 2.0, half = sx * bh_ / 2.0;
        y0_ = c - half;
        y1_ = c + half;
    } else {
        const double c = (x0_ + x1_) / 2.0, half = sy * bw_ / 2.0;
        x0_ = c - half;
        x1_ = c + half;
    }
}

double Panel::px(double x) const { return bx_ + (x - x0_) / (x1_ - x0_) * bw_; }
double Panel::py(double y) const {
    // Pixel y grows downwards, hence the flip; on a log axis, values of zero or less map to −∞.
    if (logY_) y = y > 0.0 ? std::log10(y) : -INFINITY;
    return by_ + bh_ - (y - y0_) / (y1_ - y0_) * bh_;
}

// Calls must pair: on saves the context and clips to the box, and off restores it, which also
// drops any colour, dash or font set in between.
void Panel::clip(bool on) {
    cairo_t* cr = fig_.cr();
    if (on) {
        cairo::save(cr);
        cairo::rectangle(cr, bx_, by_, bw_, bh_);
        cairo::clip(cr);
    } else {
        cairo::restore(cr);
    }
}

void Panel::drawFrame() {
    cairo_t* cr = fig_.cr();
    cairo::select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo::set_font_size(cr, 12);
    // Aims at about one x tick per 110 px and one y tick per 45 px, at least three of each.
    const Ticks tx = niceTicks(x0_, x1_, std::max(3, static_cast<int>(bw_ / 110)));
    Ticks ty = niceTicks(y0_, y1_, std::max(3, static_cast<int>(bh_ / 45)));
    if (logY_) {
        // Decades, labelled with their value.
        ty.values.clear();
        // On a log axis the y ticks become the whole decades inside the range, held as plain
        // values.
        for (double e = std::ceil(y0_); e <= y1_ + 1e-9; e += 1.0) ty.values.push_back(std::pow(10.0, e));
        ty.step = 1.0;
    }

    // Grid.
    setStyle(cr, LineStyle::Solid, 1.0);
    setColour(cr, Rgb{0.88, 0.88, 0.88});
    for (double v : tx.values) {
        // Rounding to a pixel and adding 0.5 centres a 1-px line on a pixel, so it is drawn sharp.
        cairo::move_to(cr, std::round(px(v)) + 0.5, by_);
        cairo::line_to(cr, std::round(px(v)) + 0.5, by_ + bh_);
    }
    for (double v : ty.values) {
        cairo::move_to(cr, bx_, std::round(py(v)) + 0.5);
        cairo::line_to(cr, bx_ + bw_, std::round(py(v)) + 0.5);
    }
    cairo::stroke(cr);
    if (logY_) {
        // Minor grid at 2 and 5 of each decade.
        setColour(cr, Rgb{0.94, 0.94, 0.94});
        // Minor lines outside the range or on its ends are skipped.
        for (double e = std::floor(y0_); e < y1_; e += 1.0)
            for (double m : {2.0, 5.0}) {
                const double v = m * std::pow(10.0, e);
                if (std::log10(v) <= y0_ || std::log10(v) >= y1_) continue;
                cairo::move_to(cr, bx_, std::round(py(v)) + 0.5);
                cairo::line_to(cr, bx_ + bw_, std::round(py(v)) + 0.5);
            }
        cairo::stroke(cr);
    }

    // Box, ticks, labels.
    setColour(cr, colours::black);
    cairo::rectangle(cr, bx_ + 0.5, by_ + 0.5, bw_, bh_);
    cairo::stroke(cr);
    const std::vector<std::string> xLabels = tickLabels(tx.values, tx.step);
    // A log axis' decades: whole numbers down to 1, then as many decimals as
    // the smallest decade needs.
    const std::vector<std::string> yLabels =
        tickLabels(ty.values, logY_ && !ty.values.empty() ? std::min(ty.values.front(), 1.0) : ty.step);
    for (std::size_t i = 0; i < tx.values.size(); ++i) {
        const double x = std::round(px(tx.values[i])) + 0.5;
        cairo::move_to(cr, x, by_ + bh_);
        cairo::line_to(cr, x, by_ + bh_ + 5);
        cairo::stroke(cr);
        const std::string& s = xLabels[i];
        cairo::move_to(cr, x - textWidth(cr, s) / 2.0, by_ + bh_ + 19);
        cairo::show_text(cr, s.c_str());
    }
    for (std::size_t i = 0; i < ty.values.size(); ++i) {
        const double y = std::round(py(ty.values[i])) + 0.5;
        cairo::move_to(cr, bx_ - 5, y);
        cairo::line_to(cr, bx_, y);
        cairo::stroke(cr);
        const std::string& s = yLabels[i];
        cairo::move_to(cr, bx_ - 8 - textWidth(cr, s), y + 4);
        cairo::show_text(cr, s.c_str());
    }
    cairo::set_font_size(cr, 13);
    if (!xlabel_.empty()) {
        cairo::move_to(cr, bx_ + (bw_ - textWidth(cr, xlabel_)) / 2.0, by_ + bh_ + 40);
        cairo::show_text(cr, xlabel_.c_str());
    }
    if (!ylabel_.empty()) {
        cairo::save(cr);
        // The pen starts left of the box and below its middle by half the text width; after
        // rotating by −90° the label reads upwards, centred on the box.
        cairo::move_to(cr, bx_ - 62, by_ + (bh_ + textWidth(cr, ylabel_)) / 2.0);
        cairo::rotate(cr, -M_PI / 2.0);
        cairo::show_text(cr, ylabel_.c_str());
        cairo::restore(cr);
    }
    if (!title_.empty()) {
        cairo::select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo::set_font_size(cr, 14);
        cairo::move_to(cr, bx_, by_ - 9);
        cairo::show_text(cr, title_.c_str());
    }
}

void Panel::line(const std::vector<double>& xs, const std::vector<double>& ys, Rgb c, double width, LineStyle style,
                 const std::string& legend) {
    cairo_t* cr = fig_.cr();
    clip(true);
    setColour(cr, c);
    setStyle(cr, style, width);
    cairo::set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bool pen = false;
    const std::size_t n = std::min(xs.size(), ys.size());
    // A NaN or infinite point, or a non-positive one on a log axis, lifts the pen, so the next
    // point starts a new stroke.
    for (std::size_t i = 0; i < n; ++i) {
        // Far outside points are pulled in so that cairo's fixed-point
        // coordinates do not overflow; the clip hides them.
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) || (logY_ && ys[i] <= 0.0)) {
            pen = false;
            continue;
        }
        const double x = std::clamp(px(xs[i]), -1e5, 1e5), y = std::clamp(py(ys[i]), -1e5, 1e5);
        if (pen) {
            cairo::line_to(cr, x, y);
        } else {
            cairo::move_to(cr, x, y);
            pen = true;
        }
    }
    cairo::stroke(cr);
    // The dash and width are reset so that later drawing on the shared context starts solid.
    setStyle(cr, LineStyle::Solid, 1.0);
    clip(false);
    if (!legend.empty()) legend_.push_back({legend, c, style, false});
}

void Panel::marker(double x, double y, Rgb c, double radiusPx, const std::string& legend) {
    // A non-finite point draws nothing and adds no legend entry.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    cairo_t* cr = fig_.cr();
    clip(true);
    setColour(cr, c);
    cairo::new_sub_path(cr);
    cairo::arc(cr, px(x), py(y), radiusPx, 0, 2 * M_PI);
    cairo::fill_preserve(cr);
    setColour(cr, colours::black);
    cairo::set_line_width(cr, 0.8);
    cairo::stroke(cr);
    clip(false);
    if (!legend.empty()) legend_.push_back({legend, c, LineStyle::Solid, true});
}

void Panel::disc(double cx, double cy, double radius, Rgb fill, const std::string& legend) {
    cairo_t* cr = fig_.cr();
    clip(true);
    // The radius in pixels comes from the x scale, at least 2 px, so a body far smaller than the
    // range still shows.
    const double r = std::max(2.0, std::abs(px(cx + radius) - px(cx)));
    cairo::new_sub_path(cr);
    cairo::arc(cr, px(cx), py(cy), r, 0, 2 * M_PI);
    setColour(cr, fill);
    cairo::fill(cr);
    clip(false);
    if (!legend.empty()) legend_.push_back({legend, fill, LineStyle::Solid, true});
}

void Panel::verticalLine(double x, Rgb c, const std::string& label) {
    // A line outside the x range, or a non-finite one, draws nothing, label included, and does not
    // advance the label stagger.
    if (!std::isfinite(x) || x < x0_ || x > x1_) return;
    cairo_t* cr = fig_.cr();
    clip(true);
    setColour(cr, c, 0.8);
    setStyle(cr, LineStyle::Dashed, 1.0);
    cairo::move_to(cr, std::round(px(x)) + 0.5, by_);
    cairo::line_to(cr, std::round(px(x)) + 0.5, by_ + bh_);
    cairo::stroke(cr);
    setStyle(cr, LineStyle::Solid, 1.0);
    if (!label.empty()) {
        cairo::select_font_face(cr, kFont, CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
        cairo::set_font_size(cr, 11);
        // Labels stagger downwards so that neighbours do not overwrite each other.
        const double y = by_ + 14 + 13.0 * (verticalLabels_++ % 4);
        // Near the right edge the label goes left of its line.
        const double w = textWidth(cr, label);
        cairo::move_to(cr, px(x) + 3 + w > bx_ + bw_ ? px(x) - 3 - w : px(x) + 3, y);
        cairo::show_text(cr, label.c_str());
    }
    clip(false);
}

void Panel::text(double x, double y, const std::string& s, Rgb c) {
    cairo_t* cr = fig_.cr();
    clip(true);
    cairo::select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo::set_font_size(cr, 11);
    setColour(cr, c);
    // The text starts 5 px to the right of the point and 5 px above it.
    cairo::move_to(cr, px(x) + 5, py(y) - 5);
    cairo::show_text(cr, s.c_str());
    clip(false);
}

void Panel::drawLegend() {
    if (legend_.empty()) return;
    cairo_t* cr = fig_.cr();
    cairo::select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo::set_font_size(cr, 12);
    double w = 0.0;
    for (const auto& e : legend_) w = std::max(w, textWidth(cr, e.text));
    // Title-row layout: entries run left to right and end at the box's right edge. Each takes 40
    // px of symbol, its text and a 14 px gap, so the start is found by subtracting every width
    // from the right edge.
    if (legendInTitleRow_) {
        double x = bx_ + bw_;
        for (auto it = legend_.rbegin(); it != legend_.rend(); ++it) x -= 40 + textWidth(cr, it->text) + 14;
        const double ly = by_ - 9;
        for (const auto& e : legend_) {
            drawLegendEntry(cr, e, x, ly, 38);
            x += 40 + textWidth(cr, e.text) + 14;
        }
        return;
    }
    // Box layout: as wide as the longest text plus 48 px, 17 px per entry, placed 8 px inside the
    // top-left or top-right corner.
    const double boxW = w + 48, boxH = 8 + 17.0 * static_cast<double>(legend_.size());
    const double x = legendLeft_ ? bx_ + 8 : bx_ + bw_ - boxW - 8, y = by_ + 8;
    cairo::rectangle(cr, x, y, boxW, boxH);
    cairo::set_source_rgba(cr, 1, 1, 1, 0.88);
    cairo::fill_preserve(cr);
    setColour(cr, colours::grey);
    cairo::set_line_width(cr, 0.8);
    cairo::stroke(cr);
    for (std::size_t i = 0; i < legend_.size(); ++i) {
        drawLegendEntry(cr, legend_[i], x, y + 14 + 17.0 * static_cast<double>(i), 40);
    }
}

// A marker entry shows a dot 4 px in radius and a line entry a 26 px stroke in its own style; the
// text starts textDx to the right, on baseline y.
void Panel::drawLegendEntry(cairo_t* cr, const LegendEntry& e, double x, double y, double textDx) {
    setColour(cr, e.colour);
    if (e.isMarker) {
        cairo::new_sub_path(cr);
        cairo::arc(cr, x + 19, y - 4, 4, 0, 2 * M_PI);
        cairo::fill(cr);
    } else {
        setStyle(cr, e.style, 2.0);
        cairo::move_to(cr, x + 6, y - 4);
        cairo::line_to(cr, x + 32, y - 4);
        cairo::stroke(cr);
        setStyle(cr, LineStyle::Solid, 1.0);
    }
    setColour(cr, colours::black);
    cairo::move_to(cr, x + textDx, y);
    cairo::show_text(cr, e.text.c_str());
}

}  // namespace karvo::runner
