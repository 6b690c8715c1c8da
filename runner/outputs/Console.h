// What a run shows while it flies. On a terminal: a progress line rewritten
// in place (at most ten times a wall-clock second) and the timeline printed
// above it as things happen. Otherwise plain timeline lines only, and with
// quiet nothing at all.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace karvo::runner {

class Console {
public:
    // columns: the terminal's width; the progress line is cut to fit in it
    // (one column spare, so that the terminal never wraps it).
    Console(std::ostream& out, bool terminal, bool quiet, int columns = 80);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of the timeline: "[T+   123.4 s] kind   text".
    void timeline(double t, std::string_view kind, std::string_view text);
    // The progress line; drawn only on a terminal and not more often than
    // ten times a wall second unless forced, or a timeline line came since
    // it was last drawn (so that it never shows an older state than the
    // timeline above it).
    void progress(const std::string& text, bool force = false);
    // Removes the progress line for good (the run is over).
    void clearProgress();
    // Free text (the report), unless quiet.
    void print(std::string_view text);

    bool terminal() const { return terminal_; }
    bool quiet() const { return quiet_; }

private:
    std::ostream& out_;
    bool terminal_;
    bool quiet_;
    int columns_;
    bool progressShown_ = false;
    bool redrawDue_ = false;
    std::string lastProgress_;
    std::optional<std::chrono::steady_clock::time_point> lastDraw_;
};

// A stream that drops what is written to it (what a quiet command would
// have printed).
class NullStream : public std::ostream {
public:
    NullStream() : std::ostream(nullptr) {}
};

// The text cut to at most columns - 1 characters (at least 1).
std::string fitToWidth(const std::string& text, int columns);

// "T+   123.4 s" for simulated seconds.
std::string formatSimTime(double t);

// Decides which debug-line texts go into the timeline: one line per
// countdown. A text of a new kind (its digits aside) at once; the same kind
// again only when its first number turns back against the course it kept
// (a new countdown started), not while it runs on. An emptied line is
// reported once.
class DebugLineFilter {
public:
    // Returns the text to print, if this one is to be printed.
    std::optional<std::string> update(std::string_view text);

private:
    std::string lastText_;  // the text of the last call
    std::string lastShape_;
    std::optional<double> lastValue_;
    int course_ = 0;  // +1 or -1: the way the number has moved; 0 not yet known
    bool lastEmpty_ = true;
    bool seen_ = false;
};

}  // namespace karvo::runner
