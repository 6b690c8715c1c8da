/*
 * Parses a bounded dispersion file into a DispersionPlan, draws one run's RunDispersion from a
 * per-run seed, rewrites scenario and class-file text to carry that draw, and interpolates
 * percentiles for the summary. DispersionParser is fed one line at a time, either by
 * parseDispersions from a string or by readDispersionFile from a bounded reader, and finish() then
 * checks the rules that span keys. runSeed turns the campaign seed and run index into the seed
 * that drawDispersion gives to a std::mt19937_64, consuming its variates in a fixed order.
 * applyToScenario and adjustClassMass edit a vector of lines and rejoin it with '\n'. Every
 * failure is a DispersionError naming the file and, where known, the line.
 */
#include "studies/CampaignDispersion.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "karvohost/Text.h"
#include "karvohost/ValueBounds.h"

namespace karvo::runner::campaign {

namespace {

// Bounds of what a dispersion file may ask for.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxLineChars = 4096;
constexpr double kMaxPositionSigma_m = 1.0e6;
constexpr double kMaxVelocitySigma_mps = 1.0e3;
constexpr double kMaxReleaseSigma_s = 1.0e4;
constexpr double kMaxFractionSigma = 0.5;
constexpr double kMaxMisalignmentSigma_deg = 10.0;
constexpr double kMaxPayloadSigma_kg = 1.0e5;
constexpr double kMinFrameLength_s = 0.001;  // as fly --frame-length
constexpr double kMaxFrameLength_s = 1.0;
// Caps how many values a frame_length_s line may list.
constexpr std::size_t kMaxFrameLengthSet = 100;
// Used only by readDispersionFile's reader; parseDispersions is bounded by kMaxFileBytes alone.
constexpr std::size_t kMaxLines = 10000;

// Input quoted in a message: short and escaped.
std::string shown(std::string_view s) { return host::bounds::excerpt(s); }

using host::text::iequals;
using host::text::trim;

// Splits on runs of whitespace, so leading, trailing or repeated spaces make no empty tokens: "
// a\t b " gives {"a", "b"}. The views point into `s`, which must outlive them.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const std::size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// The whole token must parse: "1.5x" fails because `p` stops short, a leading '+' fails in
// from_chars, an overflow such as "1e999" fails with result_out_of_range, and "inf" or "nan" fail
// the finiteness test.
std::optional<double> number(std::string_view s) {
    double v = 0.0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A trailing '\r' is dropped so CRLF files read like LF ones. A final line without a newline is
// kept, a trailing newline adds no empty line, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A uniform variate in [0, 1) from the top 53 bits of a draw.
double uniform01(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

// Box-Muller, cosine branch: every call consumes exactly two uniforms, which keeps the draw order
// of drawDispersion fixed.
double normal(std::mt19937_64& g) {
    const double u1 = 1.0 - uniform01(g);  // (0, 1]: the logarithm stays finite
    const double u2 = uniform01(g);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

using V3 = std::array<double, 3>;
// Right-handed cross product, used to build the local horizon frame in applyToScenario.
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3& a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}

}  // namespace

namespace {

// The dispersion file's lines, one at a time, into a plan.
class DispersionParser {
public:
    // Keeps only a reference to the name, so the parser must not outlive the string it was given;
    // both callers hold that string for the parser's whole life.
    explicit DispersionParser(const std::string& fileName) : fileName_(fileName) {}

    void line(std::string_view line, int lineNo) {
        auto fail = [&](const std::string& what) {
            return DispersionError(fmt::format("{}:{}: {}", fileName_, lineNo, what));
        };
        // Checked before comments are stripped, so an overlong comment line is refused too.
        if (line.size() > kMaxLineChars) throw fail(fmt::format("line longer than {} characters", kMaxLineChars));
        // ';' or '#' starts a comment anywhere on the line, including after values.
        if (const auto c = line.find_first_of(";#"); c != std::string_view::npos) line = line.substr(0, c);
        const auto tok = tokens(line);
        // Blank and comment-only lines return here, before the duplicate check, so they take no
        // part in it.
        if (tok.empty()) return;
        std::string key(tok[0]);
        // Keys are case-insensitive: "Thrust_Sigma" and "thrust_sigma" are the same key and count
        // as duplicates.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
        // The duplicate check comes before the values are parsed, so a repeated key is reported
        // even when its values are bad.
        if (auto [it, fresh] = seen_.emplace(key, lineNo); !fresh)
            throw fail(fmt::format("{} given again (first at line {})", shown(key), it->second));
        std::vector<double> v;
        // Every value is parsed before the key is looked up, so "foo x" reports 'x' as not a
        // number rather than foo as unknown.
        for (std::size_t i = 1; i < tok.size(); ++i) {
            auto x = number(tok[i]);
            if (!x) throw fail(fmt::format("{}: '{}' is not a finite number", shown(key), shown(tok[i])));
            v.push_back(*x);
        }
        DispersionPlan& plan = plan_;
        auto sigma = [&](double hi, const char* unit) {
            if (v.size() != 1) throw fail(fmt::format("{} takes one value", key));
            // Bounds are inclusive, so 0 and `hi` are both accepted.
            if (!(v[0] >= 0.0 && v[0] <= hi)) throw fail(fmt::format("{} must be 0 to {:g}{}", key, hi, unit));
            return v[0];
        };
        // One value applies to every axis: "position_sigma_m 100" gives {100, 100, 100}, while
        // "position_sigma_m 10 20 30" gives radial 10, along-track 20 and cross-track 30.
        auto sigma3 = [&](double (&out)[3], double hi, const char* unit) {
            if (v.size() != 1 && v.size() != 3)
                throw fail(fmt::format("{} takes one value (every axis) or three (radial, along-track, cross-track)",
                                       key));
            for (int i = 0; i < 3; ++i) {
                out[i] = v[v.size() == 1 ? 0 : static_cast<std::size_t>(i)];
                if (!(out[i] >= 0.0 && out[i] <= hi)) throw fail(fmt::format("{} must be 0 to {:g}{}", key, hi, unit));
            }
        };
        auto frameLength = [&](double x) {
            if (!(x >= kMinFrameLength_s && x <= kMaxFrameLength_s))
                throw fail(fmt::format("{}: frame length {:g} s is not {:g} to {:g} s", key, x, kMinFrameLength_s,
                                       kMaxFrameLength_s));
        };
        if (key == "position_sigma_m") {
            sigma3(plan.position_sigma_m, kMaxPositionSigma_m, " m");
        } else if (key == "velocity_sigma_mps") {
            sigma3(plan.velocity_sigma_mps, kMaxVelocitySigma_mps, " m/s");
        } else if (key == "release_time_sigma_s") {
            plan.release_time_sigma_s = sigma(kMaxReleaseSigma_s, " s");
        } else if (key == "thrust_sigma") {
            plan.thrust_sigma = sigma(kMaxFractionSigma, "");
        } else if (key == "isp_sigma") {
            plan.isp_sigma = sigma(kMaxFractionSigma, "");
        } else if (key == "misalignment_sigma_deg") {
            plan.misalignment_sigma_deg = sigma(kMaxMisalignmentSigma_deg, " deg");
        } else if (key == "payload_mass_sigma_kg") {
            plan.payload_mass_sigma_kg = sigma(kMaxPayloadSigma_kg, " kg");
        } else if (key == "frame_length_s") {
            // Repeated values are kept and weight the uniform pick: "frame_length_s 0.01 0.01
            // 0.02" picks 0.01 two runs in three.
            if (v.empty() || v.size() > kMaxFrameLengthSet)
                throw fail(fmt::format("{} takes 1 to {} values", key, kMaxFrameLengthSet));
            for (double x : v) frameLength(x);
            plan.frame_length_set_s = v;
        } else if (key == "frame_length_range_s") {
            // Equal bounds are allowed and fix the frame length; low above high is refused.
            if (v.size() != 2 || !(v[0] <= v[1])) throw fail(fmt::format("{} takes two values, low then high", key));
            frameLength(v[0]);
            frameLength(v[1]);
            plan.frame_length_range_s = std::pair(v[0], v[1]);
        } else {
            throw fail(fmt::format("unknown key '{}'", shown(key)));
        }
    }

    // The exclusion is checked only here because either key may come first; the message names the
    // later of the two lines.
    DispersionPlan finish() {
        if (!plan_.frame_length_set_s.empty() && plan_.frame_length_range_s)
            throw DispersionError(fmt::format("{}:{}: frame_length_s and frame_length_range_s exclude one another",
                                              fileName_,
                                              std::max(seen_["frame_length_s"], seen_["frame_length_range_s"])));
        return plan_;
    }

private:
    const std::string& fileName_;
    DispersionPlan plan_;
    // The line each key was first given on, used to point back at it in messages.
    std::map<std::string, int> seen_;  // key -> line
};

}  // namespace

DispersionPlan parseDispersions(const std::string& text, const std::string& fileName) {
    // The size is checked before splitting; line numbers passed to the parser start at 1.
    if (text.size() > kMaxFileBytes)
        throw DispersionError(fmt::format("{}: larger than {} bytes", fileName, kMaxFileBytes));
    DispersionParser parser(fileName);
    const std::vector<std::string> lines = splitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) parser.line(lines[n], static_cast<int>(n + 1));
    return parser.finish();
}

DispersionPlan readDispersionFile(const std::string& path) {
    // Bounded while it is read: only a regular file is opened, and an
    // endless line or file stops at its bound.
    host::bounds::BoundedLineReader in(path, {kMaxFileBytes, kMaxLineChars, kMaxLines});
    DispersionParser parser(path);
    std::string line;
    while (in.next(line)) parser.line(line, in.lineNumber());
    if (!in.error().empty()) {
        // Reader errors tied to a line get the "file:line:" form, whole-file ones only the file
        // name.
        if (in.errorLine() > 0) throw DispersionError(fmt::format("{}:{}: {}", path, in.errorLine(), in.error()));
        throw DispersionError(fmt::format("{}: the dispersion file {}", path, in.error()));
    }
    return parser.finish();
}

// The splitmix64 finalizer: an add, then two xor-shift-multiply rounds and a final xor-shift.
std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A run's seed depends only on the campaign seed and the run index, never on the shard or worker
// that flies it.
std::uint64_t runSeed(std::uint64_t campaignSeed, std::uint64_t index) { return splitmix64(campaignSeed ^ index); }

// Every variate is drawn whatever the sigmas; a zero sigma leaves an offset of 0 or a scale of
// exactly 1.
RunDispersion drawDispersion(const DispersionPlan& s, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    RunDispersion d;
    for (int i = 0; i < 3; ++i) d.position_m[i] = s.position_sigma_m[i] * normal(g);
    for (int i = 0; i < 3; ++i) d.velocity_mps[i] = s.velocity_sigma_mps[i] * normal(g);
    d.release_time_s = s.release_time_sigma_s * normal(g);
    d.thrust_scale = 1.0 + s.thrust_sigma * normal(g);
    d.isp_scale = 1.0 + s.isp_sigma * normal(g);
    d.misalignment_pitch_deg = s.misalignment_sigma_deg * normal(g);
    d.misalignment_yaw_deg = s.misalignment_sigma_deg * normal(g);
    d.payload_mass_kg = s.payload_mass_sigma_kg * normal(g);
    // Drawn last and always, even when neither a set nor a range is given.
    const double u = uniform01(g);
    if (!s.frame_length_set_s.empty()) {
        // Index floor(u·n): with n = 3 and u = 0.7, 2.1 gives index 2; the min keeps a product
        // that rounds up to n in range.
        const auto k = std::min(static_cast<std::size_t>(u * static_cast<double>(s.frame_length_set_s.size())),
                                s.frame_length_set_s.size() - 1);
        d.frame_length_s = s.frame_length_set_s[k];
    } else if (s.frame_length_range_s) {
        // With lo 0.01, hi 0.03 and u 0.5, the length is 0.02. When neither branch runs,
        // frame_length_s stays empty and the campaign's default is used.
        d.frame_length_s = s.frame_length_range_s->first + u * (s.frame_length_range_s->second - s.frame_length_range_s->first);
    }
    return d;
}

std::string applyToScenario(const std::string& text, const std::string& fileName, const RunDispersion& d) {
    std::vector<std::string> lines = splitLines(text);
    auto fail = [&](std::size_t n, const std::string& what) {
        return DispersionError(fmt::format("{}:{}: {}", fileName, n + 1, what));
    };
    // Reads tokens 1 to 3 and ignores any tokens after them.
    auto vec3 = [&](std::size_t n, const std::vector<std::string_view>& tok) {
        if (tok.size() < 4) throw fail(n, fmt::format("{} needs three numbers", tok[0]));
        V3 v{};
        for (int i = 0; i < 3; ++i) {
            auto x = number(tok[static_cast<std::size_t>(i) + 1]);
            if (!x) throw fail(n, fmt::format("{}: not a finite number", tok[0]));
            v[static_cast<std::size_t>(i)] = *x;
        }
        return v;
    };
    // The first vessel's state and the lines of every vessel's RPOS / RVEL.
    enum class Section { None, Ships, Events };
    Section section = Section::None;
    std::optional<V3> r0, v0;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // RPOS line, RVEL line per vessel (npos: none)
    std::size_t rposLine = std::string::npos, rvelLine = std::string::npos;
    bool inVessel = false;
    std::vector<std::size_t> releaseLines, carrierReleaseLines;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto tok = tokens(lines[n]);
        if (tok.empty() || tok[0].starts_with(";")) continue;
        if (iequals(tok[0], "BEGIN_SHIPS")) section = Section::Ships;
        else if (iequals(tok[0], "BEGIN_EVENTS")) section = Section::Events;
        else if (iequals(tok[0], "END_SHIPS") || iequals(tok[0], "END_EVENTS")) section = Section::None;
        else if (section == Section::Ships) {
            // Inside SHIPS and outside a vessel, any non-blank line opens a vessel; its header is
            // not inspected here.
            if (!inVessel) {
                inVessel = true;
                rposLine = rvelLine = std::string::npos;
            } else if (iequals(tok[0], "END")) {
                inVessel = false;
                // A block is recorded even without RPOS or RVEL (npos), and such a block is
                // skipped when the offsets are applied.
                blocks.emplace_back(rposLine, rvelLine);
                // The reference state comes from the first vessel that has both lines, which need
                // not be the first vessel listed.
                if (!r0 && rposLine != std::string::npos && rvelLine != std::string::npos) {
                    r0 = vec3(rposLine, tokens(lines[rposLine]));
                    v0 = vec3(rvelLine, tokens(lines[rvelLine]));
                }
            } else if (iequals(tok[0], "RPOS")) {
                rposLine = n;
            } else if (iequals(tok[0], "RVEL")) {
                rvelLine = n;
            } else if (iequals(tok[0], "RELEASE_MET") || iequals(tok[0], "RELEASE_MJD")) {
                carrierReleaseLines.push_back(n);  // a carrier's own release time
            }
        } else if (section == Section::Events && tok.size() >= 2 && iequals(tok[1], "release")) {
            releaseLines.push_back(n);
        }
    }
    // When every offset is zero, the scenario needs no RPOS or RVEL at all.
    const bool moves = d.position_m[0] != 0.0 || d.position_m[1] != 0.0 || d.position_m[2] != 0.0 ||
                       d.velocity_mps[0] != 0.0 || d.velocity_mps[1] != 0.0 || d.velocity_mps[2] != 0.0;
    if (moves) {
        if (!r0) throw DispersionError(fmt::format("{}: no vessel with RPOS and RVEL to disperse", fileName));
        // up = r/|r|, normal = unit(r × v), along = normal × up, which completes a right-handed
        // triad whose along-track axis lies in the orbit plane on the side of the motion.
        const V3 up = unit(*r0);
        const V3 normalAxis = unit(cross(*r0, *v0));
        const V3 along = cross(normalAxis, up);
        V3 dr{}, dv{};
        for (std::size_t i = 0; i < 3; ++i) {
            // The offset is radial·up + along-track·along + cross-track·normal, applied the same
            // way to position and velocity.
            dr[i] = d.position_m[0] * up[i] + d.position_m[1] * along[i] + d.position_m[2] * normalAxis[i];
            dv[i] = d.velocity_mps[0] * up[i] + d.velocity_mps[1] * along[i] + d.velocity_mps[2] * normalAxis[i];
        }
        for (const auto& [rp, rv] : blocks) {
            if (rp == std::string::npos || rv == std::string::npos) continue;
            // Matching compares parsed doubles exactly, so "7000000" and "7.0e6" match, while
            // values differing in any digit do not.
            if (vec3(rp, tokens(lines[rp])) != *r0 || vec3(rv, tokens(lines[rv])) != *v0) continue;
            // Rewritten with a two-space indent in fmt's shortest round-trip form; any tokens or
            // comment after the three numbers are dropped.
            lines[rp] = fmt::format("  RPOS {} {} {}", (*r0)[0] + dr[0], (*r0)[1] + dr[1], (*r0)[2] + dr[2]);
            lines[rv] = fmt::format("  RVEL {} {} {}", (*v0)[0] + dv[0], (*v0)[1] + dv[1], (*v0)[2] + dv[2]);
        }
    }
    if (d.release_time_s != 0.0) {
        for (std::size_t n : carrierReleaseLines) {
            const auto tok = tokens(lines[n]);
            // Exactly two tokens are accepted: the key and one number.
            const std::optional<double> t = tok.size() == 2 ? number(tok[1]) : std::nullopt;
            if (!t) throw fail(n, fmt::format("{} needs one number", tok[0]));
            const bool met = iequals(tok[0], "RELEASE_MET");
            // RELEASE_MET is clamped at 0 s; RELEASE_MJD is shifted by the offset in days (seconds
            // / 86400) with no clamp.
            lines[n] = met ? fmt::format("  RELEASE_MET {}", std::max(0.0, *t + d.release_time_s))
                           : fmt::format("  RELEASE_MJD {}", *t + d.release_time_s / 86400.0);
        }
        for (std::size_t n : releaseLines) {
            std::string_view line = lines[n];
            const auto b = line.find_first_not_of(" \t");
            const auto e = line.find_first_of(" \t", b);
            // The event's first token is its time, and only "T+<seconds>" (or "t+") is accepted:
            // "T+10" parses, "T+" alone does not.
            const std::string_view timeTok = line.substr(b, e - b);
            std::optional<double> t;
            if (timeTok.size() > 2 && (timeTok[0] == 'T' || timeTok[0] == 't') && timeTok[1] == '+')
                t = number(timeTok.substr(2));
            if (!t) throw fail(n, "a dispersed release needs its time in plain seconds (T+10)");
            // With "T+10 release X" and an offset of −15 s, max(0, −5) gives "T+0 release X"; the
            // rest of the line is kept and any leading indentation is dropped.
            lines[n] = fmt::format("T+{}{}", std::max(0.0, *t + d.release_time_s), line.substr(e));
        }
    }
    std::string out;
    // Rejoining ends every line with '\n', so the result always ends with a newline and carries no
    // CRs.
    for (const std::string& l : lines) out += l + '\n';
    return out;
}

// Vessel names are matched in lower case and the lookup runs after the whole pass, so the payload
// may be declared after its carrier. Only the first Karvo vessel with a PAYLOAD line counts, and
// an undeclared name gives an empty string.
std::string payloadClass(const std::string& text) {
    const std::vector<std::string> lines = splitLines(text);
    std::map<std::string, std::string> classOf;  // lower-case vessel name -> class
    std::string payloadName, current;
    bool ships = false, inVessel = false, isKarvo = false;
    auto lower = [](std::string_view s) {
        std::string o(s);
        for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return o;
    };
    for (const std::string& l : lines) {
        const auto tok = tokens(l);
        if (tok.empty()) continue;
        if (iequals(tok[0], "BEGIN_SHIPS")) ships = true;
        else if (iequals(tok[0], "END_SHIPS")) ships = false;
        else if (!ships) continue;
        else if (!inVessel) {
            // A line with no colon outside a vessel is skipped and does not open one.
            const auto colon = tok[0].find(':');
            if (colon == std::string_view::npos) continue;
            inVessel = true;
            current = lower(tok[0].substr(0, colon));
            // A later vessel of the same name overwrites the class of an earlier one.
            classOf[current] = std::string(tok[0].substr(colon + 1));
            isKarvo = iequals(tok[0].substr(colon + 1), "Karvo");
        } else if (iequals(tok[0], "END")) {
            inVessel = false;
        } else if (isKarvo && payloadName.empty() && iequals(tok[0], "PAYLOAD") && tok.size() >= 2) {
            payloadName = lower(tok[1]);
        }
    }
    const auto it = classOf.find(payloadName);
    return it == classOf.end() ? std::string() : it->second;
}

std::string adjustClassMass(const std::string& classText, const std::string& fileName, double addKg) {
    std::vector<std::string> lines = splitLines(classText);
    bool found = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto eq = lines[n].find('=');
        // The key before '=' is trimmed and compared case-insensitively; every matching line is
        // changed, not only the first.
        if (eq == std::string::npos || !iequals(trim(std::string_view(lines[n]).substr(0, eq)), "Mass")) continue;
        std::string_view value = std::string_view(lines[n]).substr(eq + 1);
        if (const auto c = value.find(';'); c != std::string_view::npos) value = value.substr(0, c);
        const auto m = number(trim(value));
        if (!m) throw DispersionError(fmt::format("{}:{}: Mass is not a finite number", fileName, n + 1));
        if (!(*m + addKg > 0.0))
            throw DispersionError(
                fmt::format("{}:{}: Mass {:g} kg with {:g} kg added is not above 0", fileName, n + 1, *m, addKg));
        // "Mass = 1200 ; dry" with addKg −50 becomes "Mass = 1150", dropping the comment; addKg
        // −1200 is refused because the sum is not above 0.
        lines[n] = fmt::format("Mass = {}", *m + addKg);
        found = true;
    }
    if (!found) throw DispersionError(fmt::format("{}: no Mass line", fileName));
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    return out;
}

// Takes the values by value and sorts that copy. For {10, 20, 30, 40} and p = 50: h = 1.5, lo = 1,
// giving 20 + 0.5·10 = 25.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const double h = static_cast<double>(values.size() - 1) * std::clamp(p, 0.0, 100.0) / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    // Covers p = 100 (h = n − 1) and a single value: with n = 4 and p = 100, h = 3 and 40 is
    // returned.
    if (lo + 1 >= values.size()) return values.back();
    return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
}

}  // namespace karvo::runner::campaign
