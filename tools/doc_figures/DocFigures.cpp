/*
 * Flies the shipped missions through the mission runner and keeps, for each, its report JSON and
 * its console timeline lines, then checks marked spots of a text against them. fly runs one
 * scenario; missionFigures flattens a report into keyed numbers; flyShippedMissions gathers these
 * into one MissionFigures. findMarks locates the marked spans, and checkText walks them in order:
 * it copies the text between marks and compares each figure through formatLike, or each timeline
 * line by exact match and then by shape, building the rewritten copy as it goes.
 */
#include "DocFigures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "mission/MissionRunner.h"

namespace karvo::docfigures {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Three bytes long in UTF-8, which is why formatLike erases three characters after matching it.
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212, as the docs write a minus

// One run's report and the console lines that begin "[T+".
struct Flown {
    json report;
    std::vector<std::string> timeline;
};

// Each run gets seed 1 and no terminal, and its console output goes to string streams. Any exit
// status other than completed throws, with the captured error output in the message.
Flown fly(const fs::path& addonDir, const std::string& scenario, host::Generation generation, bool pastMoon) {
    runner::RunOptions o;
    o.addonDir = addonDir;
    o.scenario = addonDir / "Scenarios" / scenario;
    o.generation = generation;
    o.coastPastMoon = pastMoon;
    o.terminal = false;
    o.seed = 1;
    std::ostringstream out, err;
    const runner::RunResult r = runner::flyMission(o, out, err);
    if (r.exitCode != runner::exitcode::completed)
        throw std::runtime_error(fmt::format("{}: exit status {}: {}", scenario, r.exitCode, err.str()));
    Flown f{r.report, {}};
    std::istringstream lines(out.str());
    // rfind at position 0 is a prefix test.
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("[T+", 0) == 0) f.timeline.push_back(l);
    return f;
}

// When the run entered a phase (s since the start); -1 if it never did.
double phaseStart(const json& report, const std::string& phase) {
    // The first timeline entry with that phase wins; at() throws if the report has no "timeline".
    for (const auto& p : report.at("timeline"))
        if (p.at("phase") == phase) return p.at("t_s").get<double>();
    return -1.0;
}

// The figures every mission gives, under "<name>.".
void missionFigures(const std::string& name, const json& r, std::map<std::string, double>& v) {
    const std::string k = name + ".";
    v[k + "sim_time_s"] = r.at("sim_time_s").get<double>();
    v[k + "sim_time_min"] = r.at("sim_time_s").get<double>() / 60.0;
    v[k + "frames"] = r.at("frames").get<double>();
    // The waits a pilot sees: on the carrier, the countdown from the release
    // to the ignition sequence, the sequence itself, the burn at full thrust.
    const double countdown = phaseStart(r, "countdown"), ignition = phaseStart(r, "ignition"),
                 burn = phaseStart(r, "burn"), complete = phaseStart(r, "complete");
    // A phase that never started gives -1 here and in the differences below. For example,
    // countdown -1 and ignition 600 give countdown_s 601.
    v[k + "release_s"] = countdown;
    v[k + "countdown_s"] = ignition - countdown;
    v[k + "countdown_min"] = (ignition - countdown) / 60.0;
    v[k + "ignition_s"] = burn - ignition;
    v[k + "burn_s"] = complete - burn;
    v[k + "complete_s"] = complete;
    v[k + "complete_min"] = complete / 60.0;
    // A plan that is not an object (null, say) leaves out every plan-based figure. A mark quoting
    // one then gets "no figure named".
    const json& plan = r.at("plan");
    if (plan.is_object()) {
        v[k + "time_to_ignition_s"] = plan.at("timeToIgnition_s").get<double>();
        v[k + "burn_duration_s"] = plan.at("burnDuration_s").get<double>();
        v[k + "planned_cutoff_km"] = plan.at("cutoffApoapsis_m").get<double>() / 1000.0;
    }
    const json& b = r.at("burn");
    const double apo = b.at("apoapsis_at_cutoff_m").get<double>();
    v[k + "cutoff_apoapsis_km"] = apo / 1000.0;
    if (plan.is_object()) {
        const double aim = plan.at("cutoffApoapsis_m").get<double>();
        // Signed error against the planned apoapsis. For example, aim 400000 m and cutoff 404000 m
        // give 1.0.
        v[k + "cutoff_error_pct"] = 100.0 * (apo - aim) / aim;
        const double finalApo = r.at("final_orbit").at("apoapsis_m").get<double>();
        v[k + "final_apoapsis_km"] = finalApo / 1000.0;
        v[k + "final_apoapsis_error_pct"] = 100.0 * (finalApo - aim) / aim;
    }
    v[k + "argument_of_perigee_deg"] = r.at("final_orbit").at("argument_of_periapsis_deg").get<double>();
    // Starting at zero keeps the result from ever going below zero. It is the largest of the three
    // per-axis maxima.
    double att = 0.0;
    for (const char* axis : {"pitch", "yaw", "bank"})
        att = std::max(att, r.at("attitude").at(std::string(axis) + "_error_max_deg").get<double>());
    v[k + "attitude_error_max_deg"] = att;
}

// A line with its numbers set aside and its runs of blanks made one: the
// shape by which a quoted timeline line finds the run's line.
std::string shape(const std::string& line) {
    // For example, "[T+     10.0 s] phase" becomes "[T+ # s] phase": first the number, then the
    // run of blanks.
    static const std::regex number("[0-9]+(\\.[0-9]+)?"), blanks(" +");
    return std::regex_replace(std::regex_replace(line, number, "#"), blanks, " ");
}

int lineOf(const std::string& text, std::size_t pos) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

}  // namespace

// Missions fly one after another, and the first run that throws stops the rest. Karvo-Lunar flies
// twice, the second time coasting past the Moon.
MissionFigures flyShippedMissions(const fs::path& addonDir, host::Generation generation) {
    MissionFigures f;
    const Flown lunar = fly(addonDir, "Karvo-Lunar.scn", generation, false);
    missionFigures("lunar", lunar.report, f.values);
    const json& payload = lunar.report.at("payload");
    // Only when the payload's report holds a final orbit; otherwise the key is absent.
    if (payload.is_object() && payload.at("final_orbit").is_object())
        f.values["lunar.payload_apoapsis_above_stage_km"] =
            (payload.at("final_orbit").at("apoapsis_m").get<double>() -
             lunar.report.at("final_orbit").at("apoapsis_m").get<double>()) / 1000.0;
    f.timelines["lunar"] = lunar.timeline;

    const Flown pass = fly(addonDir, "Karvo-Lunar.scn", generation, true);
    const json& mp = pass.report.at("moon_pass");
    // The past-the-Moon run must report a pass, unlike the optional plan and payload parts.
    if (!mp.is_object()) throw std::runtime_error("Karvo-Lunar flown on past the Moon saw no pass");
    f.values["moonpass.distance_km"] = mp.at("distance_m").get<double>() / 1000.0;
    f.values["moonpass.altitude_km"] = mp.at("altitude_m").get<double>() / 1000.0;
    f.values["moonpass.speed_mps"] = mp.at("speed_relative_mps").get<double>();
    f.values["moonpass.hours_after_cutoff"] = mp.at("time_from_cutoff_s").get<double>() / 3600.0;

    const Flown molniya = fly(addonDir, "Karvo-Molniya.scn", generation, false);
    missionFigures("molniya", molniya.report, f.values);
    f.timelines["molniya"] = molniya.timeline;

    // This run adds figures only, with no timeline, so a timeline mark keyed lunar2027 reports
    // that no such timeline exists.
    const Flown lunar2027 = fly(addonDir, "Karvo-Lunar-2027.scn", generation, false);
    missionFigures("lunar2027", lunar2027.report, f.values);

    const Flown manual = fly(addonDir, "Karvo-Manual.scn", generation, false);
    missionFigures("manual", manual.report, f.values);
    f.timelines["manual"] = manual.timeline;
    return f;
}

// Example: value 17382.4 and like "17,382": no decimals, so digits is "17382"; intEnd 5 puts a
// comma at 2, giving "17,382". Value -96.64 and like "-96.6": one decimal, so the result is
// "-96.6".
std::string formatLike(double value, const std::string& like) {
    std::string body = like;
    bool sign = false, unicodeMinus = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        sign = true;
        body.erase(0, 1);
    } else if (body.rfind(kMinus, 0) == 0) {
        sign = unicodeMinus = true;
        body.erase(0, 3);
    }
    const bool commas = body.find(',') != std::string::npos;
    const std::size_t point = body.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(body.size() - point - 1);
    const double scale = std::pow(10.0, decimals);
    // Rounds the magnitude so that the sign is added separately below.
    double rounded = std::round(std::fabs(value) * scale) / scale;
    std::string digits = fmt::format("{:.{}f}", rounded, decimals);
    if (commas) {
        // find returns npos when there is no point, and min turns that into the string's end.
        const std::size_t intEnd = std::min(digits.find('.'), digits.size());
        for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(intEnd) - 3; at > 0; at -= 3)
            digits.insert(static_cast<std::size_t>(at), ",");
    }
    // A negative value that rounds to zero prints unsigned. For example, -0.04 like "0.0" gives
    // "0.0", not "-0.0".
    const bool negative = value < 0.0 && rounded != 0.0;
    if (negative) return (unicodeMinus ? std::string(kMinus) : std::string("-")) + digits;
    return (sign ? "+" : "") + digits;
}

std::vector<Mark> findMarks(const std::string& text, std::vector<std::string>& problems) {
    std::vector<Mark> marks;
    // begin falls just after the opening tag and end at the start of the closing tag, so neither
    // tag is part of the quoted span.
    static const std::regex open("<!--(fig|timeline):([A-Za-z0-9_.]+)-->");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), open); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        Mark mark;
        mark.timeline = m[1] == "timeline";
        mark.key = m[2];
        mark.begin = static_cast<std::size_t>(m.position(0) + m.length(0));
        mark.line = lineOf(text, mark.begin);
        const std::string close = mark.timeline ? "<!--/timeline-->" : "<!--/fig-->";
        const std::size_t end = text.find(close, mark.begin);
        const std::size_t nextOpen = text.find("<!--" + std::string(m[1]) + ":", mark.begin);
        // A closing tag is refused if another opening tag of the same kind comes first. The
        // iterator still finds that later opener as a mark of its own.
        if (end == std::string::npos || (nextOpen != std::string::npos && nextOpen < end)) {
            problems.push_back(fmt::format("line {}: {} has no {}", mark.line, mark.key, close));
            continue;
        }
        mark.end = end;
        marks.push_back(mark);
    }
    return marks;
}

std::vector<std::string> checkText(const std::string& text, const MissionFigures& figures, std::string* rewritten) {
    std::vector<std::string> problems;
    const std::vector<Mark> marks = findMarks(text, problems);
    std::string out;
    // Where copying resumes. Setting it to m.end means the closing tag is copied with the next
    // stretch of text.
    std::size_t copied = 0;
    for (const Mark& m : marks) {
        out += text.substr(copied, m.begin - copied);
        copied = m.end;
        const std::string quoted = text.substr(m.begin, m.end - m.begin);
        if (!m.timeline) {
            const auto v = figures.values.find(m.key);
            if (v == figures.values.end()) {
                problems.push_back(fmt::format("line {}: no figure named {}", m.line, m.key));
                // An unknown key leaves the quoted text unchanged in the rewritten copy.
                out += quoted;
                continue;
            }
            const std::string run = formatLike(v->second, quoted);
            if (run != quoted)
                problems.push_back(fmt::format("line {}: {} quoted {}, the run gives {}", m.line, m.key, quoted, run));
            out += run;
            continue;
        }
        const auto t = figures.timelines.find(m.key);
        if (t == figures.timelines.end()) {
            problems.push_back(fmt::format("line {}: no timeline of a mission named {}", m.line, m.key));
            out += quoted;
            continue;
        }
        // Shape matches skip run lines already taken. Two quoted lines of the same shape therefore
        // map to two different run lines, in order.
        std::vector<bool> used(t->second.size(), false);
        std::istringstream lines(quoted);
        // Counts text lines from the line where the opening tag ends. That is the first piece
        // getline yields.
        int n = lineOf(text, m.begin);
        bool first = true;
        for (std::string l; std::getline(lines, l); ++n) {
            // getline drops the newlines, so they are put back between lines here and after the
            // last line below.
            if (!first) out += '\n';
            first = false;
            if (l.rfind("[T+", 0) != 0) {  // the fences and anything else not a timeline line
                out += l;
                continue;
            }
            const auto same = std::find(t->second.begin(), t->second.end(), l);
            if (same != t->second.end()) {
                used[static_cast<std::size_t>(same - t->second.begin())] = true;
                out += l;
                continue;
            }
            std::size_t i = 0;
            while (i < t->second.size() && (used[i] || shape(t->second[i]) != shape(l))) ++i;
            if (i == t->second.size()) {
                problems.push_back(fmt::format("line {}: not a line of {}'s timeline, nor like one: {}", n, m.key, l));
                out += l;
            } else {
                used[i] = true;
                problems.push_back(
                    fmt::format("line {}: {}'s timeline quoted\n  {}\nthe run gives\n  {}", n, m.key, l, t->second[i]));
                out += t->second[i];
            }
        }
        if (!quoted.empty() && quoted.back() == '\n') out += '\n';
    }
    // The text after the last mark; with no marks, out equals text.
    out += text.substr(copied);
    // Filled even when there are no problems, so the caller can compare it with the input.
    if (rewritten) *rewritten = out;
    return problems;
}

}  // namespace karvo::docfigures
