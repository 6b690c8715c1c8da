// Scenario files: the document (its sections, the date, the vessels' blocks)
// parsed from the text. The standard vessel lines, creating the vessels in
// the simulator's order and writing a world back are in Scenario_*.cpp.
#include "karvohost/Scenario.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "karvohost/Text.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/ValueBounds.h"

namespace karvo::host {

namespace {

// Linear search in file order that compares names without regard to case, so the first of two
// same-named sections wins. The pointer is into the vector itself and stays good only while that
// vector is not changed; no match gives nullptr.
const ScenarioSection* findSection(const std::vector<ScenarioSection>& sections, const std::string& name) {
    for (const auto& s : sections)
        if (text::iequals(s.name, name)) return &s;
    return nullptr;
}

// The computer's calendar clock (the C library's time(), which karvo-host
// sets to the run's clock) as a date: UTC taken as the scenario's date.
struct ComputerDate {
    // Days since the MJD origin, with the time of day as the fraction.
    double mjd;
    std::string mjdText, utcText;
};

// The MJD and both texts come from one time_t reading, so they name the same second. For example,
// now = 2*86400 + 3600 gives mjd 40589.041667 and "1970-01-03 01:00:00 UTC": the date is the floor
// to whole days, and the clock is the rest floored to seconds.
ComputerDate computerDate() {
    constexpr double kMjdOfUnixEpoch = 40587.0;  // 1970-01-01T00:00:00
    const std::time_t now = std::time(nullptr);
    const auto tp = std::chrono::system_clock::from_time_t(now);
    const auto day = std::chrono::floor<std::chrono::days>(tp);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(tp - day)};
    ComputerDate d;
    d.mjd = kMjdOfUnixEpoch + static_cast<double>(now) / 86400.0;
    char buf[64];
    // Six decimals of a day is a step of 0.0864 s.
    std::snprintf(buf, sizeof buf, "%.6f", d.mjd);
    d.mjdText = buf;
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    d.utcText = buf;
    return d;
}

}  // namespace

// The scale is matched without regard to case. A non-finite x or any other scale gives nothing. JD
// 2451545.0 gives 51544.5. JE subtracts 2000.0 from x before scaling, so JE 2000.5 gives mjdJ2000
// + 182.625.
std::optional<double> mjdFromDate(std::string_view scale, double x) {
    if (!std::isfinite(x)) return std::nullopt;
    if (text::iequals(scale, "MJD")) return x;
    if (text::iequals(scale, "JD")) return x - 2400000.5;
    // Julian epoch: years of 365.25 days from J2000.
    if (text::iequals(scale, "JE")) return constants::mjdJ2000 + (x - 2000.0) * 365.25;
    return std::nullopt;
}

// Both look-ups share findSection, so their rules on case and duplicates are the same.
const ScenarioSection* ScenarioDocument::section(const std::string& name) const { return findSection(sections, name); }
const ScenarioSection* ScenarioInfo::section(const std::string& name) const { return findSection(sections, name); }

// --- Parsing -------------------------------------------------------------------

ScenarioDocument parseScenario(const std::string& content, const std::string& fileName) {
    ScenarioDocument doc;
    doc.fileName = fileName;
    std::vector<std::string> raw;
    {
        std::istringstream in(content);
        std::string l;
        // A trailing '\r' is dropped, so CRLF files split the same as LF ones. A last line without
        // a newline is still read. raw keeps the untrimmed text, which DESC and kept sections copy
        // as written.
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            raw.push_back(std::move(l));
        }
    }
    // Comment stripped and trimmed: used to recognise keywords, never copied into the document.
    auto clean = [&](std::size_t i) { return std::string(text::trim(text::stripComment(raw[i]))); };
    // Throws with the 1-based line number, so a call to fail never returns.
    auto fail = [&](std::size_t i, const std::string& msg) -> void {
        throw ScenarioError(fileName, static_cast<int>(i + 1), msg);
    };
    // Index of the line END_<name> after `from`, or raw.size(). A section
    // the host does not know (another add-on's) may also end at a plain END.
    auto findEnd = [&](std::size_t from, const std::string& name, bool plainEndToo) {
        // The search starts after the BEGIN_ line itself; raw.size() means no end was found.
        for (std::size_t j = from + 1; j < raw.size(); ++j) {
            const std::string t = clean(j);
            if (text::iequals(t, "END_" + name) || (plainEndToo && text::iequals(t, "END"))) return j;
        }
        return raw.size();
    };
    // The known section last met: kept sections are written back after it.
    KnownSection lastKnown = KnownSection::None;
    // The vessels met so far (in any SHIPS section): lower-case name -> line.
    std::unordered_map<std::string, int> shipLines;

    // Each pass takes one whole section, from its BEGIN_ line to its end line, and then resumes
    // after that end.
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::string t = clean(i);
        if (t.empty()) {
            ++i;
            continue;
        }
        const std::string head(text::firstWord(t));
        // The head must be longer than "BEGIN_", so a bare "BEGIN_" fails. The prefix is matched
        // without case: "begin_Ships" gives name "Ships" and key "SHIPS".
        if (head.size() <= 6 || !text::iequals(head.substr(0, 6), "BEGIN_")) {
            fail(i, "unexpected '" + bounds::excerpt(t) + "' outside a section");
        }
        const std::string name = head.substr(6);
        const std::string key = text::upper(name);
        // Only these four are read; for any other section, a plain END also closes it.
        const bool known = key == "DESC" || key == "ENVIRONMENT" || key == "FOCUS" || key == "SHIPS";
        const std::size_t end = findEnd(i, name, !known);
        if (end == raw.size()) fail(i, head + " has no END_" + name + (known ? "" : " or END"));

        if (key == "DESC") {
            lastKnown = KnownSection::Desc;
            doc.hasDescription = true;
            // Description lines go in raw, with comments and spacing kept.
            for (std::size_t j = i + 1; j < end; ++j) doc.description.push_back(raw[j]);
        } else if (key == "ENVIRONMENT") {
            lastKnown = KnownSection::Environment;
            // Only Date lines count here; other lines are skipped. A later Date line overwrites an
            // earlier one, and the error line follows it.
            for (std::size_t j = i + 1; j < end; ++j) {
                const auto w = text::words(clean(j));
                if (w.empty() || !text::iequals(w[0], "Date")) continue;
                // The 0.0 only tests that the scale word is known. "Date Foo" with no number falls
                // through to the error below.
                if (w.size() == 2 && mjdFromDate(w[1], 0.0)) {
                    // No number: the simulator starts at the computer's
                    // current date instead.
                    const ComputerDate now = computerDate();
                    doc.mjd = now.mjd;
                    doc.mjdLine = static_cast<int>(j + 1);
                    doc.warnings.push_back(fileName + ":" + std::to_string(j + 1) + ": Date " + w[1] +
                                           " has no number: the current computer date is used, MJD " +
                                           now.mjdText + " (" + now.utcText + ")");
                    continue;
                }
                // Exactly three words are needed: "Date MJD 51544.5 x" fails, as does a number
                // that does not parse.
                const auto x = w.size() == 3 ? text::parseDouble(w[2]) : std::nullopt;
                const auto mjd = x ? mjdFromDate(w[1], *x) : std::nullopt;
                if (!mjd) fail(j, "Date needs 'MJD', 'JD' or 'JE' and a number");
                doc.mjd = *mjd;
                doc.mjdLine = static_cast<int>(j + 1);
            }
        } else if (key == "FOCUS") {
            lastKnown = KnownSection::Focus;
            for (std::size_t j = i + 1; j < end; ++j) {
                const auto w = text::words(clean(j));
                // As with Date, the last Ship line in the section is the focus.
                if (w.empty() || !text::iequals(w[0], "Ship")) continue;
                if (w.size() != 2) fail(j, "Ship needs one vessel name");
                doc.focus = w[1];
                doc.focusLine = static_cast<int>(j + 1);
            }
        } else if (key == "SHIPS") {
            lastKnown = KnownSection::Ships;
            std::size_t j = i + 1;
            while (j < end) {
                const std::string s = clean(j);
                if (s.empty()) {
                    ++j;
                    continue;
                }
                // "name:class", or a name alone for a vessel of the class of
                // the same name.
                const auto colon = s.find(':');
                ScenarioShip ship;
                ship.name = std::string(text::trim(std::string_view(s).substr(0, colon)));
                ship.className = colon == std::string::npos
                                     ? ship.name
                                     : std::string(text::trim(std::string_view(s).substr(colon + 1)));
                ship.line = static_cast<int>(j + 1);
                // Each side must be exactly one word, so "A B:C" and "A:" both fail.
                if (ship.name.empty() || ship.className.empty() || text::words(ship.name).size() != 1 ||
                    text::words(ship.className).size() != 1)
                    fail(j, "expected 'name:class', found '" + bounds::excerpt(s) + "'");
                // Names are unique without regard to case; the first
                // vessel of a name is the one an error points back to.
                const auto [first, isNew] = shipLines.emplace(text::lower(ship.name), ship.line);
                if (!isNew)
                    fail(j, "duplicate vessel name '" + bounds::excerpt(ship.name) + "' (first at line " +
                                std::to_string(first->second) + ")");
                // The block runs to its plain END, skipping blank lines. The search stops at the
                // section's end, so a block without END fails rather than eating the next section.
                std::size_t k = j + 1;
                bool closed = false;
                for (; k < end; ++k) {
                    const std::string b = clean(k);
                    if (b.empty()) continue;
                    if (text::iequals(b, "END")) {
                        closed = true;
                        break;
                    }
                    ship.lines.push_back({static_cast<int>(k + 1), b});
                }
                if (!closed) fail(j, "vessel block '" + bounds::excerpt(ship.name) + "' has no END");
                doc.ships.push_back(std::move(ship));
                // Skips past the block's END line.
                j = k + 1;
            }
        } else {
            // An unknown section is kept as written, with its BEGIN_ and end lines and its body.
            // `after` records the known section met before it, so it can be written back in the
            // same place.
            ScenarioSection sec;
            sec.name = name;
            sec.beginLine = static_cast<int>(i + 1);
            sec.beginText = raw[i];
            sec.endText = raw[end];
            sec.after = lastKnown;
            for (std::size_t j = i + 1; j < end; ++j) sec.lines.push_back({static_cast<int>(j + 1), raw[j]});
            doc.sections.push_back(std::move(sec));
        }
        // Goes on after the end line, whichever form of END closed the section.
        i = end + 1;
    }
    return doc;
}

}  // namespace karvo::host
