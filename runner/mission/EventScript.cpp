/*
 * Turns event-script text into Event records that say when an action fires and what it does.
 * parseEventScript and parseEventScriptFile read line by line and hand each line to
 * parseEventLine. That function removes the ';' comment, splits the rest into words and lets
 * parseTrigger consume the T+ or AT PHASE prefix. It then dispatches on the action keyword through
 * kActions to a per-action parser that fills the matching Event fields. Every rejection goes
 * through LineParser::fail as an EventScriptError carrying file and line, and host::bounds caps
 * line length, event count and times.
 */
#include "mission/EventScript.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <utility>

#include "karvohost/Text.h"
#include "karvohost/ValueBounds.h"

namespace karvo::runner {

namespace {

// Input quoted in a message: short and escaped.
std::string shown(std::string_view s) { return host::bounds::excerpt(s); }

using host::text::iequals;
using host::text::lower;
using host::text::trim;
using host::text::words;

// A whole-word decimal number (no trailing letters), finite.
std::optional<double> number(std::string_view s) {
    // An empty word is refused outright, so an empty duration such as "T+" or "complete+" never
    // counts as zero.
    if (s.empty()) return std::nullopt;
    // std::from_chars does not accept a leading '+', so one is dropped here. A minus sign still
    // parses, and each caller checks the sign it allows.
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The pointer must reach the end, so "12abc" is refused, and isfinite refuses the "inf" and
    // "nan" that from_chars would accept.
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// No '+' is stripped here, so "+3" is refused, and a value beyond int gives result_out_of_range
// and nothing.
std::optional<int> integer(std::string_view s) {
    int v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "120", "120.5", "120s", "2m", "1.5h" -> seconds, not negative, at most
// the longest time an event may name.
std::optional<double> duration(std::string_view s) {
    // A trailing s, m or h in either case sets the scale and is removed: "1.5h" becomes "1.5" ×
    // 3600 = 5400 s, and "2m" becomes 120 s. A bare "s" leaves an empty number and fails.
    double scale = 1.0;
    if (!s.empty()) {
        const char u = static_cast<char>(std::tolower(static_cast<unsigned char>(s.back())));
        if (u == 's' || u == 'm' || u == 'h') {
            scale = u == 's' ? 1.0 : (u == 'm' ? 60.0 : 3600.0);
            s.remove_suffix(1);
        }
    }
    const auto v = number(s);
    // The bound applies to the scaled value, so "2m" is checked as 120 s against kMaxEventTimeS.
    if (!v || *v < 0.0 || *v * scale > host::bounds::kMaxEventTimeS) return std::nullopt;
    return *v * scale;
}

// One name-to-code pair of kKeys; lookups compare names without regard to case.
struct KeyName {
    const char* name;
    DWORD code;
};

// Keyboard scan codes (set 1), as the host's key codes are.
constexpr KeyName kKeys[] = {
    {"ESCAPE", 0x01},     {"1", 0x02},       {"2", 0x03},        {"3", 0x04},
    {"4", 0x05},          {"5", 0x06},       {"6", 0x07},        {"7", 0x08},
    {"8", 0x09},          {"9", 0x0A},       {"0", 0x0B},        {"MINUS", 0x0C},
    {"EQUALS", 0x0D},     {"BACK", 0x0E},    {"TAB", 0x0F},      {"Q", 0x10},
    {"W", 0x11},          {"E", 0x12},       {"R", 0x13},        {"T", 0x14},
    {"Y", 0x15},          {"U", 0x16},       {"I", 0x17},        {"O", 0x18},
    {"P", 0x19},          {"RETURN", 0x1C},  {"LCONTROL", 0x1D}, {"A", 0x1E},
    {"S", 0x1F},          {"D", 0x20},       {"F", 0x21},        {"G", 0x22},
    {"H", 0x23},          {"J", 0x24},       {"K", 0x25},        {"L", 0x26},
    {"LSHIFT", 0x2A},     {"Z", 0x2C},       {"X", 0x2D},        {"C", 0x2E},
    {"V", 0x2F},          {"B", 0x30},       {"N", 0x31},        {"M", 0x32},
    {"COMMA", 0x33},      {"PERIOD", 0x34},  {"SLASH", 0x35},    {"RSHIFT", 0x36},
    {"MULTIPLY", 0x37},   {"SPACE", 0x39},   {"F1", 0x3B},       {"F2", 0x3C},
    {"F3", 0x3D},         {"F4", 0x3E},      {"F5", 0x3F},       {"F6", 0x40},
    {"F7", 0x41},         {"F8", 0x42},      {"F9", 0x43},       {"F10", 0x44},
    {"NUMPAD7", 0x47},    {"NUMPAD8", 0x48}, {"NUMPAD9", 0x49},  {"NUMPAD_SUBTRACT", 0x4A},
    {"SUBTRACT", 0x4A},   {"NUMPAD4", 0x4B}, {"NUMPAD5", 0x4C},  {"NUMPAD6", 0x4D},
    {"NUMPAD_ADD", 0x4E}, {"ADD", 0x4E},     {"NUMPAD1", 0x4F},  {"NUMPAD2", 0x50},
    {"NUMPAD3", 0x51},    {"NUMPAD0", 0x52}, {"F11", 0x57},      {"F12", 0x58},
    {"RCONTROL", 0x9D},
};

struct GroupName {
    const char* name;
    THGROUP_TYPE type;
};

// The rotation names rotate accepts, each bound to the thruster group it drives; rotationGroupName
// reads the same table backwards.
constexpr GroupName kGroups[] = {
    {"PITCHUP", THGROUP_ATT_PITCHUP},   {"PITCHDOWN", THGROUP_ATT_PITCHDOWN}, {"YAWLEFT", THGROUP_ATT_YAWLEFT},
    {"YAWRIGHT", THGROUP_ATT_YAWRIGHT}, {"BANKLEFT", THGROUP_ATT_BANKLEFT},   {"BANKRIGHT", THGROUP_ATT_BANKRIGHT},
};

// Fills key, ctrl, shift from "CTRL+J", "SHIFT+M", "M", "0x32".
bool parseKeyChord(std::string_view chord, Event& ev) {
    // The whole chord is lowercased and ctrl+/shift+ prefixes are peeled in a loop, so
    // "shift+ctrl+m" and "CTRL+SHIFT+M" both end with key "m". The flags are set even when the key
    // later proves unknown, and the caller then throws.
    std::string rest = lower(chord);
    for (;;) {
        if (rest.rfind("ctrl+", 0) == 0) {
            ev.ctrl = true;
            rest.erase(0, 5);
        } else if (rest.rfind("shift+", 0) == 0) {
            ev.shift = true;
            rest.erase(0, 6);
        } else {
            break;
        }
    }
    const auto code = keyCodeFromName(rest);
    if (!code) return false;
    ev.key = *code;
    // keyName keeps the chord exactly as written, with its original case, for the timeline.
    ev.keyName = std::string(chord);
    return true;
}

// Holds file by reference, so a LineParser must not outlive the string it was built from.
// parseEventLine builds and discards it within one call.
class LineParser {
public:
    LineParser(const std::string& file, int line) : file_(file), line_(line) {}

    [[noreturn]] void fail(const std::string& what) const { throw EventScriptError(file_, line_, what); }

    // Counts the words from first to the end. Callers pass the index after the action word, which
    // parseEventLine keeps at most w.size(). For "T+120 release Carrier 0", first is 2 and two
    // arguments remain.
    void expectCount(const std::vector<std::string>& w, std::size_t first, std::size_t minArgs, std::size_t maxArgs,
                     const char* usage) const {
        const std::size_t n = w.size() - first;
        if (n < minArgs || n > maxArgs) fail(fmt::format("expected \"{}\"", usage));
    }

private:
    const std::string& file_;
    int line_;
};

}  // namespace

// A line of 0 or less drops the number, giving "file: what" for faults that belong to the whole
// file.
EventScriptError::EventScriptError(std::string file, int line, const std::string& what)
    : std::runtime_error(line > 0 ? fmt::format("{}:{}: {}", file, line, what) : fmt::format("{}: {}", file, what)),
      file_(std::move(file)),
      line_(line) {}

std::optional<DWORD> keyCodeFromName(std::string_view name) {
    // The "0x" form needs at least one hex digit and a value below 256, so "0x32" gives 0x32 while
    // "0x" and "0x1FF" give nothing.
    if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        unsigned v = 0;
        const auto [ptr, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), v, 16);
        if (ec == std::errc() && ptr == name.data() + name.size() && v < 256) return static_cast<DWORD>(v);
        return std::nullopt;
    }
    // The first match wins; SUBTRACT and NUMPAD_SUBTRACT, like ADD and NUMPAD_ADD, share one code.
    for (const auto& k : kKeys)
        if (iequals(name, k.name)) return k.code;
    return std::nullopt;
}

std::optional<THGROUP_TYPE> rotationGroupFromName(std::string_view name) {
    for (const auto& g : kGroups)
        if (iequals(name, g.name)) return g.type;
    return std::nullopt;
}

// A group that is not one of the six rotations yields "?".
const char* rotationGroupName(THGROUP_TYPE type) {
    for (const auto& g : kGroups)
        if (g.type == type) return g.name;
    return "?";
}

namespace {

// The words of an event line; an action's parser gets the index of its
// first argument.
using Words = std::vector<std::string>;

// w[a] is the parent vessel and w[a+1] the child point. The optional third word sets the
// separation speed, which otherwise keeps Event's default of 0.
void parseRelease(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 2, 3, "release <parent vessel> <child point index> [speed m/s]");
    ev.vessel = w[a];
    const auto idx = integer(w[a + 1]);
    if (!idx || *idx < 0) p.fail(fmt::format("bad child point index \"{}\" (0, 1, ...)", shown(w[a + 1])));
    ev.point = *idx;
    if (w.size() > a + 2) {
        const auto s = number(w[a + 2]);
        if (!s || *s < 0.0) p.fail(fmt::format("bad separation speed \"{}\" (m/s, not negative)", shown(w[a + 2])));
        ev.speed = *s;
    }
}

void parseKey(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 2, 2, "key <vessel> <key>");
    ev.vessel = w[a];
    if (!parseKeyChord(w[a + 1], ev)) p.fail(fmt::format("unknown key \"{}\"", shown(w[a + 1])));
}

void parseHold(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    // Without a vessel the key is held for whichever vessel has the focus
    // (how a save writes a hold in progress: the focus may have moved on).
    p.expectCount(w, a, 2, 3, "hold [<vessel>] <key> <seconds>");
    // With three arguments the first is the vessel and the key follows it; with two the key comes
    // first. For "T+140 hold Karvo NUMPAD_ADD 2.0", a is 2, three arguments remain and k is 3.
    const std::size_t k = w.size() - a == 3 ? a + 1 : a;
    if (k > a) ev.vessel = w[a];
    // parseKeyChord accepts modifiers, so they are refused here afterwards by checking the flags
    // it set.
    if (!parseKeyChord(w[k], ev) || ev.ctrl || ev.shift)
        p.fail(fmt::format("unknown key \"{}\" (hold takes a single key)", shown(w[k])));
    const auto d = duration(w[k + 1]);
    // duration allows 0, but a hold of 0 s is refused here.
    if (!d || *d <= 0.0) p.fail(fmt::format("bad hold duration \"{}\" (seconds, more than 0)", shown(w[k + 1])));
    ev.duration = *d;
}

// Names no vessel: the input goes to whichever vessel has the focus when it fires.
void parseRotate(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 3, 3, "rotate <PITCHUP|PITCHDOWN|YAWLEFT|YAWRIGHT|BANKLEFT|BANKRIGHT> <level> <seconds>");
    const auto g = rotationGroupFromName(w[a]);
    if (!g)
        p.fail(fmt::format("unknown rotation \"{}\" (PITCHUP, PITCHDOWN, YAWLEFT, YAWRIGHT, BANKLEFT, BANKRIGHT)",
                           shown(w[a])));
    ev.group = *g;
    const auto l = number(w[a + 1]);
    // Both ends are included: 0 and 1 are accepted, 1.01 is not.
    if (!l || *l < 0.0 || *l > 1.0) p.fail(fmt::format("bad rotation level \"{}\" (0 to 1)", shown(w[a + 1])));
    ev.level = *l;
    const auto d = duration(w[a + 2]);
    if (!d || *d <= 0.0) p.fail(fmt::format("bad rotation duration \"{}\" (seconds, more than 0)", shown(w[a + 2])));
    ev.duration = *d;
}

void parseNavMode(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 3, 3, "navmode <vessel> <1..7> <on|off>");
    ev.vessel = w[a];
    const auto m = integer(w[a + 1]);
    // Only whole numbers 1 to 7 pass, since integer refuses "3.0".
    if (!m || *m < 1 || *m > 7) p.fail(fmt::format("bad navigation mode \"{}\" (1 to 7)", shown(w[a + 1])));
    ev.navmode = *m;
    if (iequals(w[a + 2], "on")) {
        ev.on = true;
    } else if (iequals(w[a + 2], "off")) {
        ev.on = false;
    } else {
        p.fail(fmt::format("expected on or off, not \"{}\"", shown(w[a + 2])));
    }
}

void parseWarp(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 1, 1, "warp <factor 0.1 .. 100000>");
    const auto f = number(w[a]);
    // Both ends are included, matching the "warp <factor 0.1 .. 100000>" usage.
    if (!f || *f < 0.1 || *f > 100000.0)
        p.fail(fmt::format("bad time acceleration \"{}\" (0.1 to 100000)", shown(w[a])));
    ev.factor = *f;
}

void parseFocus(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 1, 1, "focus <vessel>");
    ev.vessel = w[a];
}

void parseSave(const LineParser& p, const Words& w, std::size_t a, Event& ev) {
    p.expectCount(w, a, 1, 1, "save <file>");
    // Saves go into the output folder: no absolute paths, no way out of it.
    if (auto why = host::bounds::notInsidePath(w[a]))
        p.fail(fmt::format("save: {} (a file inside the output folder)", *why));
    ev.path = w[a];
}

// stop takes no arguments; any word after it is refused.
void parseStop(const LineParser& p, const Words& w, std::size_t a, Event&) { p.expectCount(w, a, 0, 0, "stop"); }

// The function pointer lets parseEventLine dispatch without a switch; each parser gets the index
// of its first argument.
struct ActionSyntax {
    const char* keyword;
    EventAction action;
    void (*parse)(const LineParser& p, const Words& w, std::size_t a, Event& ev);
};

// The keyword and the parser of each kind of event, in the order of EventAction.
constexpr std::array<ActionSyntax, kEventActionCount> kActions = {{
    {"release", EventAction::Release, &parseRelease},
    {"key", EventAction::Key, &parseKey},
    {"hold", EventAction::Hold, &parseHold},
    {"rotate", EventAction::Rotate, &parseRotate},
    {"navmode", EventAction::NavMode, &parseNavMode},
    {"warp", EventAction::Warp, &parseWarp},
    {"focus", EventAction::Focus, &parseFocus},
    {"save", EventAction::Save, &parseSave},
    {"stop", EventAction::Stop, &parseStop},
}};
// Entry i must carry action i. With the array sized by kEventActionCount, adding a kind without a
// row leaves a value-initialized row whose action is Release, and the build fails.
static_assert(
    [] {
        for (std::size_t i = 0; i < kActions.size(); ++i)
            if (static_cast<std::size_t>(kActions[i].action) != i) return false;
        return true;
    }(),
    "one syntax for each kind of event, in the order of EventAction");

// "release, key, ..., stop" for messages.
std::string actionKeywords() {
    std::string names;
    // Joins the keywords with ", " in table order, as the message for an unknown action lists
    // them.
    for (const ActionSyntax& s : kActions) names += (names.empty() ? "" : ", ") + std::string(s.keyword);
    return names;
}

// A line written by a save carries "; file:line" (or "; continues
// file:line") of where its event first came from; nothing otherwise.
std::optional<std::string> originNote(std::string_view comment) {
    std::string_view note = trim(comment);
    // substr caps at the size, so a note shorter than ten characters is compared safely.
    if (note.substr(0, 10) == "continues ") note = trim(note.substr(10));
    const std::size_t colon = note.rfind(':');
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < note.size() &&
        note.find_first_not_of("0123456789", colon + 1) == std::string_view::npos &&
        note.find(' ') == std::string_view::npos)
        return std::string(note);
    return std::nullopt;
}

// The trigger (T+<time>, or AT PHASE <phase>[+delay]) into ev; returns the
// index of the action's word.
std::size_t parseTrigger(const LineParser& p, const Words& w, Event& ev) {
    // The third word is split at its first '+': "complete+600" gives phase complete and delay 600
    // s. Without '+' the delay stays 0, and the action word is at index 3.
    if (iequals(w[0], "AT")) {
        if (w.size() < 3 || !iequals(w[1], "PHASE")) p.fail("expected \"AT PHASE <phase>[+delay] <action> ...\"");
        std::string_view trigger = w[2];
        const std::size_t plus = trigger.find('+');
        const auto phase = phaseFromName(trigger.substr(0, plus));
        if (!phase)
            p.fail(fmt::format("unknown phase \"{}\" (carrier, free, countdown, ignition, burn, complete)",
                               shown(trigger.substr(0, plus))));
        ev.atPhase = true;
        ev.phase = *phase;
        if (plus != std::string_view::npos) {
            const auto d = duration(trigger.substr(plus + 1));
            if (!d)
                p.fail(fmt::format(
                    "bad delay \"{}\" after the phase (seconds, or a number with s, m or h; at most {:g} s)",
                    shown(trigger.substr(plus + 1)), host::bounds::kMaxEventTimeS));
            ev.delay = *d;
        }
        return 3;
    }
    // At least one character must follow "T+". "t+2m" gives time 120 and the action word is at
    // index 1.
    if (w[0].size() > 2 && (w[0][0] == 'T' || w[0][0] == 't') && w[0][1] == '+') {
        const auto t = duration(std::string_view(w[0]).substr(2));
        if (!t)
            p.fail(fmt::format("bad time \"{}\" (T+ seconds, or a number with s, m or h; at most {:g} s)", shown(w[0]),
                               host::bounds::kMaxEventTimeS));
        ev.time = *t;
        return 1;
    }
    // fail never returns, so no value is needed after it.
    p.fail(fmt::format("an event starts with T+<time> or AT PHASE <phase>, not \"{}\"", shown(w[0])));
}

}  // namespace

std::optional<Event> parseEventLine(std::string_view rawLine, const std::string& file, int lineNumber) {
    const std::size_t semi = rawLine.find(';');
    // The first ';' ends the event, so a ';' can never appear inside an event's words.
    const std::string_view line = trim(semi == std::string_view::npos ? rawLine : rawLine.substr(0, semi));
    if (line.empty()) return std::nullopt;

    const LineParser p(file, lineNumber);
    Event ev;
    ev.file = file;
    ev.line = lineNumber;
    ev.text = std::string(line);
    // The origin defaults to this file and line; a save-written note after the ';' replaces it.
    ev.origin = fmt::format("{}:{}", file, lineNumber);
    if (semi != std::string_view::npos)
        if (auto origin = originNote(rawLine.substr(semi + 1))) ev.origin = std::move(*origin);
    const Words w = words(line);

    const std::size_t i = parseTrigger(p, w, ev);
    // "T+10" alone gives i = 1 equal to the word count, and "AT PHASE burn" gives 3 = 3. Both are
    // refused here before w[i] is read.
    if (i >= w.size()) p.fail("the action is missing");
    for (std::size_t k = i; k < w.size(); ++k) ev.actionText += (k > i ? " " : "") + w[k];

    // The keyword is lowercased before comparing, so "SAVE" and "Save" match "save".
    const std::string action = lower(w[i]);
    for (const ActionSyntax& syntax : kActions) {
        if (action != syntax.keyword) continue;
        ev.action = syntax.action;
        syntax.parse(p, w, i + 1, ev);
        return ev;
    }
    // Reached only when no keyword in kActions matched.
    p.fail(fmt::format("unknown action \"{}\" ({})", shown(w[i]), actionKeywords()));
}

std::vector<Event> parseEventScript(std::istream& in, const std::string& file, int firstLine) {
    std::vector<Event> events;
    std::string line;
    int n = firstLine;
    // n advances for every line, blanks and comments included, so messages name lines as they
    // stand in the file, counted from firstLine.
    while (std::getline(in, line)) {
        // A trailing '\r' from CRLF text is dropped before the length check and parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > host::bounds::kMaxLineChars)
            throw EventScriptError(file, n,
                                   fmt::format("the line is longer than {} characters", host::bounds::kMaxLineChars));
        if (auto ev = parseEventLine(line, file, n)) events.push_back(std::move(*ev));
        // Checked after each push, so the event that passes kMaxEvents is the one whose line is
        // named.
        if (events.size() > host::bounds::kMaxEvents)
            throw EventScriptError(file, n, fmt::format("more than {} events", host::bounds::kMaxEvents));
        ++n;
    }
    return events;
}

std::vector<Event> parseEventScriptFile(const std::string& path) {
    // Bounded while it is read: a folder, a device or a FIFO is refused
    // before anything is read, an endless line or file stops at its bound.
    host::bounds::BoundedLineReader in(path);
    std::vector<Event> events;
    std::string line;
    while (in.next(line)) {
        // The reader supplies the line numbers, so they match the file just as in
        // parseEventScript.
        if (auto ev = parseEventLine(line, path, in.lineNumber())) events.push_back(std::move(*ev));
        if (events.size() > host::bounds::kMaxEvents)
            throw EventScriptError(path, in.lineNumber(), fmt::format("more than {} events", host::bounds::kMaxEvents));
    }
    // A reader fault surfaces only after the loop. With no line number, EventScriptError omits it
    // and the text is prefixed "the event file".
    if (!in.error().empty())
        throw EventScriptError(path, in.errorLine(), in.errorLine() > 0 ? in.error() : "the event file " + in.error());
    return events;
}

}  // namespace karvo::runner
