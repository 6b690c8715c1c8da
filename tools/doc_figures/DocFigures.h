#pragma once
// The mission figures that README.md, docs/ and the pilot's manual quote,
// taken from runs of the shipped missions, and the marked spots in those
// texts that quote them.
//
// A quoted figure is marked in the text (Markdown or HTML) with comments
// around it, which neither renders:
//     <!--fig:lunar.frames-->17,382<!--/fig-->
// The figure is compared as written: the run's value is formatted like the
// quoted text (its decimals, thousands commas and a leading '+'), so a
// figure is checked to the precision it is quoted with. A Markdown code
// block that shows the run's console output is marked as a whole:
//     <!--timeline:lunar-->
//     ```
//     [T+     10.0 s] phase    countdown  ...
//     ```
//     <!--/timeline-->
// and each of its lines must be a line of that run's timeline.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "karvohost/Generation.h"

namespace karvo::docfigures {

struct MissionFigures {
    std::map<std::string, double> values;               // by key, e.g. "lunar.frames"
    std::map<std::string, std::vector<std::string>> timelines;  // console timeline lines by mission
};

// Flies Karvo-Lunar (to completion, and on past the Moon), Karvo-Molniya,
// Karvo-Lunar-2027 and Karvo-Manual from `addonDir` as the given simulator generation.
// Throws std::runtime_error when a run does not complete.
MissionFigures flyShippedMissions(const std::filesystem::path& addonDir, host::Generation generation);

// `value` written like `like` ("17,382", "+0.037", "271.70", "-96.6"):
// the same number of decimals, thousands commas when `like` has them, a
// leading '+' for a positive value when `like` has a sign, and the minus
// sign `like` uses (U+2212 or '-'). Rounding to the nearest, half away from
// zero.
std::string formatLike(double value, const std::string& like);

struct Mark {
    int line = 0;         // 1-based, of the quoted text
    std::string key;      // "lunar.frames", or the mission of a timeline block
    bool timeline = false;
    std::size_t begin = 0, end = 0;  // the quoted text (a figure, or the block's inside)
};

// Every marked figure and timeline block of `text`, in order. A mark
// without its end, or a timeline block without its end, is reported in
// `problems` as "line N: ...".
std::vector<Mark> findMarks(const std::string& text, std::vector<std::string>& problems);

// Checks every mark of `text` against the runs: one problem per figure or
// timeline line that differs ("line N: lunar.frames quoted 17,382, the run
// gives 17,387"), or whose key is unknown. With `rewritten` given, also
// writes into it the text with each differing figure replaced by the run's
// and each timeline line by the run's line of the same shape (the same
// text once its numbers are set aside).
std::vector<std::string> checkText(const std::string& text, const MissionFigures& figures,
                                   std::string* rewritten = nullptr);

}  // namespace karvo::docfigures
