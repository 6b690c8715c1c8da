// Checks on what a scenario file says, against the bounds of ValueBounds.h.
#include "ScenarioChecks.h"

#include "karvohost/Text.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/ValueBounds.h"

namespace karvo::host {

namespace checks {

// RPOS, RVEL and VROT are judged by their length. Any other key, meaning AROT, has each angle
// checked against ±kMaxAngleDeg, and the first angle out of range gives the message.
std::optional<std::string> standardVector(const std::string& key, const Vec3& v) {
    if (key == "RPOS") return bounds::tooLong("RPOS", v, bounds::kMaxDistanceM, "m");
    if (key == "RVEL") return bounds::tooLong("RVEL", v, bounds::kMaxSpeedMps, "m/s");
    if (key == "VROT") return bounds::tooLong("VROT", v, bounds::kMaxRotationDegps, "deg/s");
    // AROT: each angle on its own.
    for (int i = 0; i < 3; ++i)
        if (auto m = bounds::outsideRange(key, v[i], -bounds::kMaxAngleDeg, bounds::kMaxAngleDeg, "deg")) return m;
    return std::nullopt;
}

// Each value must lie in 0..1. The message names the key and index, as in "PRPLEVEL 0:", and the
// first pair out of range is reported.
std::optional<std::string> levels(const std::string& key, const std::vector<std::pair<int, double>>& pairs) {
    for (const auto& [index, value] : pairs)
        if (auto m = bounds::outsideRange(key + " " + std::to_string(index) + ":", value, 0.0, 1.0, "")) return m;
    return std::nullopt;
}

void text(const std::string& content, const std::string& fileName) {
    // The check gives the line and the message, which become the error's place.
    if (auto p = bounds::textTooLarge(content)) throw ScenarioError(fileName, p->first, p->second);
}

void document(const ScenarioDocument& doc) {
    // The date is checked only when a Date line set one, and the error points to that line.
    if (doc.mjd)
        if (auto m = bounds::outsideRange("Date MJD", *doc.mjd, bounds::kMinMjd, bounds::kMaxMjd, ""))
            throw ScenarioError(doc.fileName, doc.mjdLine, *m);
    // The error points to the first vessel past the limit: with a limit of N, that is ships[N],
    // the (N+1)th block.
    if (doc.ships.size() > bounds::kMaxVessels)
        throw ScenarioError(doc.fileName, doc.ships[bounds::kMaxVessels].line,
                            "more than " + std::to_string(bounds::kMaxVessels) + " vessels");
}

void className(const std::string& name, const std::string& fileName, int line) {
    if (auto m = splitClassName(name).error) throw ScenarioError(fileName, line, "vessel class: " + *m);
}

}  // namespace checks

// A line that parseLine takes is done. Any other line becomes a warning rather than an error. A
// lineNumber of 0 or less leaves the ":line" part out of the text.
void StandardState::parseOrNote(const std::string& line, int lineNumber, const std::string& vesselName) {
    if (parseLine(line, lineNumber)) return;
    // As the simulator does, the run goes on without the line; the author
    // should still learn that a misspelt key was dropped.
    const std::string key(text::firstWord(line));
    warnings.push_back(fileName + (lineNumber > 0 ? ":" + std::to_string(lineNumber) : std::string()) +
                       ": unknown key '" + bounds::excerpt(key) + "' in the block of vessel '" +
                       bounds::excerpt(vesselName) + "' (line ignored)");
}

}  // namespace karvo::host
