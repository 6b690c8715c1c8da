// Dispersion campaigns, the pure part: the dispersion file, the per-run
// seeds and draws, the scenario a run flies, and the percentiles of the
// summary. See docs/campaign.md.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace karvo::runner::campaign {

// A fault in a dispersion file (or a scenario it is applied to), with the
// file and line it was found at.
class DispersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The dispersions a campaign draws from: their 1-sigma sizes (all zero: no
// dispersion) and the frame lengths it picks from.
struct DispersionPlan {
    // Offsets of the carrier's state in its local horizon frame: radial
    // (up), along-track (horizontal, in the orbit plane, with the motion),
    // cross-track (along the orbit normal r x v of the file's frame).
    double position_sigma_m[3] = {0, 0, 0};
    double velocity_sigma_mps[3] = {0, 0, 0};
    double release_time_sigma_s = 0.0;
    double thrust_sigma = 0.0;  // fraction of the main engine's thrust
    double isp_sigma = 0.0;     // fraction of its specific impulse
    double misalignment_sigma_deg = 0.0;  // per axis (pitch and yaw)
    double payload_mass_sigma_kg = 0.0;
    // Frame length: a value picked uniformly from a set, or uniformly from
    // a range [lo, hi]; neither: the campaign's default.
    std::vector<double> frame_length_set_s;
    std::optional<std::pair<double, double>> frame_length_range_s;
};

// Reads a dispersion file; throws DispersionError ("file:line: what").
DispersionPlan parseDispersions(const std::string& text, const std::string& fileName);
DispersionPlan readDispersionFile(const std::string& path);

// What one run was given.
struct RunDispersion {
    double position_m[3] = {0, 0, 0};    // radial, along-track, cross-track
    double velocity_mps[3] = {0, 0, 0};  // same axes
    double release_time_s = 0.0;         // added to the release events' times
    double thrust_scale = 1.0;
    double isp_scale = 1.0;
    double misalignment_pitch_deg = 0.0;
    double misalignment_yaw_deg = 0.0;
    double payload_mass_kg = 0.0;  // added to the payload class's Mass
    std::optional<double> frame_length_s;
};

std::uint64_t splitmix64(std::uint64_t x);
// The seed of run `index` of a campaign of seed `campaignSeed`:
// splitmix64(campaignSeed ^ index).
std::uint64_t runSeed(std::uint64_t campaignSeed, std::uint64_t index);

// The draws of one run from its seed: std::mt19937_64 seeded with it, each
// normal variate from two 53-bit uniforms (Box-Muller, cosine branch), in a
// fixed order whatever the sigmas (so that changing one sigma leaves the
// others' draws alone): position r, a, c; velocity r, a, c; release time;
// thrust; Isp; misalignment pitch, yaw; payload mass; then one uniform for
// the frame length.
RunDispersion drawDispersion(const DispersionPlan& plan, std::uint64_t seed);

// The scenario text with the dispersion applied: every vessel whose RPOS and
// RVEL lines read the same as the first vessel's (the carrier and the stack
// it holds) moves by the offsets, taken in the first vessel's local horizon
// frame; every `release` event of the EVENTS section (its time in plain
// seconds, `T+10`) moves by the release time offset, not below T+0.
// Throws DispersionError naming the scenario's file and line.
std::string applyToScenario(const std::string& scenarioText, const std::string& fileName, const RunDispersion& d);

// The vessel class of the payload the first Karvo vessel names in its
// PAYLOAD line (empty: none). And a class file's text with its Mass raised
// by `addKg` (refused, with file and line, if it would not stay above 0).
std::string payloadClass(const std::string& scenarioText);
std::string adjustClassMass(const std::string& classText, const std::string& fileName, double addKg);

// The percentile p (0..100) of the values by linear interpolation between
// the closest ranks of the sorted values: rank h = (n - 1) p / 100, value
// x[floor h] + (h - floor h)(x[floor h + 1] - x[floor h]). NaN when empty.
double percentile(std::vector<double> values, double p);

}  // namespace karvo::runner::campaign
