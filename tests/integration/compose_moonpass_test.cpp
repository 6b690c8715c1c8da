// Composed scenarios, the Moon pass of the default lunar mission, the pass
// arithmetic on a hand-built hyperbola, and the lunar plan's apoapsis plane
// from release points around the parking orbit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "Cli.h"
#include "mission/MissionRunner.h"
#include "observation/MoonPass.h"
#include "TestWorld.h"
#include "studies/WindowSearch.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::ScratchFolderTest;
using host::Vec3;
namespace c = host::constants;

class ComposeAndPass : public ScratchFolderTest {
protected:
    ComposeAndPass() : ScratchFolderTest("karvo_compose_") {}

    int cli(std::vector<std::string> args) {
        args.insert(args.begin(), "karvo-host");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int rc = runCli(static_cast<int>(argv.size()), argv.data(), out, err, false);
        out_ = out.str();
        err_ = err.str();
        return rc;
    }
    RunResult fly(const fs::path& scenario, bool pastMoon, const fs::path& addon = KARVO_TEST_ADDON_DIR,
                  std::optional<fs::path> save = std::nullopt) {
        RunOptions o;
        o.saveFile = save;
        o.addonDir = addon;
        o.scenario = scenario;
        o.generation = karvo::test::testGeneration();
        o.coastPastMoon = pastMoon;
        o.maxTime = 20 * 86400.0;
        o.quiet = true;
        std::ostringstream out, err;
        RunResult r = flyMission(o, out, err);
        err_ = err.str();
        return r;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The first RPOS and RVEL of a scenario text.
    static void stateOf(const std::string& text, Vec3& r, Vec3& v) {
        std::smatch m;
        const std::regex rpos(R"(RPOS (\S+) (\S+) (\S+))"), rvel(R"(RVEL (\S+) (\S+) (\S+))");
        ASSERT_TRUE(std::regex_search(text, m, rpos));
        r = Vec3(std::stod(m[1]), std::stod(m[2]), std::stod(m[3]));
        ASSERT_TRUE(std::regex_search(text, m, rvel));
        v = Vec3(std::stod(m[1]), std::stod(m[2]), std::stod(m[3]));
    }

    // The angle (deg) between the apoapsis of the stage's orbit in a saved
    // scenario and the Moon's orbital plane at the saved date.
    static double apoapsisOffMoonsPlane(const std::string& end) {
        std::smatch m;
        if (!std::regex_search(end, m, std::regex(R"(Date MJD (\S+))"))) return NAN;
        const double mjd = std::stod(m[1]);
        Vec3 r, v;
        stateOf(end.substr(end.find("Karvo:Karvo")), r, v);
        const double mu = c::G * c::earthMass;
        // Apoapsis direction: against the eccentricity vector.
        const Vec3 eVec = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
        const host::BodyState moon = host::makeErfaEphemeris(0.0)->moon(mjd);
        const Vec3 w = moon.pos.cross(moon.vel).normalized();
        return std::asin(std::abs(w.dot(-eVec.normalized()))) * 180 / M_PI;
    }

    std::string out_, err_;
};

TEST_F(ComposeAndPass, ReadmeCommandGivesTheShippedScenarioWhichFliesToItsVerdicts) {
    const fs::path scn = dir_ / "Karvo-Lunar-2027.scn";
    ASSERT_EQ(cli({"compose", "--target", "moon", "--date", "2027-01-15T06:00:00", "--payload-mass", "1800", "--out",
                   scn.string()}),
              exitcode::completed)
        << err_;
    const std::string text = read(scn);

    // 2027-01-15 is MJD 61420; TT - UTC = 37 s of leap seconds + 32.184 s.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Date MJD (\S+))")));
    const double mjd = std::stod(m[1]);
    EXPECT_NEAR(mjd, 61420.25 + 69.184 / 86400.0, 1e-8);

    // The parking orbit: 200 km circular about the host's Earth, 51.6 deg to
    // the equator of the date, ascending node at 0, argument of latitude at
    // the release (10 s on) 0: the state lies 10 s of arc before the node.
    Vec3 r, v;
    stateOf(text, r, v);
    const double mu = c::G * c::earthMass, a = c::earthRadius + 200e3;
    EXPECT_NEAR(r.norm(), a, 1.0);
    EXPECT_NEAR(v.norm(), std::sqrt(mu / a), 0.01);
    EXPECT_NEAR(r.dot(v), 0.0, 1e-3 * r.norm());
    // Left-handed in, left-handed out: y is the equator of date's pole.
    const Vec3 re = host::eclipticToEquatorial(r, mjd), ve = host::eclipticToEquatorial(v, mjd);
    const Vec3 hn = ve.cross(re).normalized();  // v x r points north for a prograde orbit here
    EXPECT_NEAR(std::acos(hn.y()) * 180 / M_PI, 51.6, 1e-6);
    const double arc = std::sqrt(mu / (a * a * a)) * 10.0;  // rad
    EXPECT_NEAR(std::asin(re.y() / re.norm()), -std::sin(51.6 * M_PI / 180) * arc, 1e-6);

    // The shipped copy is this scenario (its description names its own path).
    const std::string shipped = read(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar-2027.scn");
    auto body = [](const std::string& s) { return s.substr(s.find("END_DESC")); };
    EXPECT_EQ(body(shipped), body(text));

    const RunResult run = fly(scn, false);
    ASSERT_EQ(run.exitCode, exitcode::completed) << err_;
    for (const auto& [k, verdict] : run.report["verdicts"].items()) EXPECT_TRUE(verdict.get<bool>()) << k;
}

TEST_F(ComposeAndPass, PayloadClassOfItsOwnAndInfeasibleBurnsRefused) {
    // Moon from 200 km: the Hohmann gain to ~380,000 km is ~3.1 km/s, so the
    // tank (5500 kg at 3330 m/s, stage 460 kg) lifts at most
    // 5500 / (1 - exp(-dv/3330)) - 5960 kg of payload, about 3000 kg.
    const double a0 = c::earthRadius + 200e3, ra = 3.8e8;
    const double dv = std::sqrt(3.986e14 / a0) * (std::sqrt(2 * ra / (a0 + ra)) - 1);
    const double heaviest = 5500 / (1 - std::exp(-dv / 3330)) - 5960;
    ASSERT_GT(heaviest, 2500);
    ASSERT_LT(heaviest, 3500);

    const fs::path heavy = dir_ / "heavy.scn";
    EXPECT_EQ(
        cli({"compose", "--target", "moon", "--date", "2027-01-15", "--payload-mass", "3600", "--out", heavy.string()}),
        exitcode::badInput);
    EXPECT_NE(err_.find("too heavy"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(heavy));

    // 2500 kg: a class of its own in a new add-on folder that flies by itself.
    const fs::path addon = dir_ / "addon", scn = addon / "Scenarios" / "light.scn";
    ASSERT_EQ(cli({"compose", "--target", "molniya", "--date", "2027-01-15T06:00", "--payload-mass", "2500", "--addon",
                   KARVO_TEST_ADDON_DIR, "--addon-out", addon.string(), "--out", scn.string()}),
              exitcode::completed)
        << err_;
    const std::string cfg = read(addon / "Config" / "Vessels" / "Karvo" / "Payload-2500kg.cfg");
    EXPECT_NE(cfg.find("Mass = 2500"), std::string::npos);
    const std::string text = read(scn);
    EXPECT_NE(text.find("Payload:Karvo\\Payload-2500kg"), std::string::npos);
    EXPECT_NE(text.find("TARGET MOLNIYA"), std::string::npos);
    const RunResult run = fly(scn, false, addon);
    ASSERT_EQ(run.exitCode, exitcode::completed) << err_;
    for (const auto& [k, verdict] : run.report["verdicts"].items()) EXPECT_TRUE(verdict.get<bool>()) << k;

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--date", "2027-13-01"}, {"--date", "15.1.2027"}, {"--altitude", "50"}}) {
        std::vector<std::string> args{
            "compose", "--target", "moon", "--payload-mass", "1800", "--out", (dir_ / "bad.scn").string()};
        if (bad[0] != "--date") args.insert(args.end(), {"--date", "2027-01-15"});
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(cli(args), exitcode::badInput) << bad[0] << " " << bad[1];
    }
}

// compose never replaces what a user has without being asked, never writes
// into the add-on folder it copies, and leaves nothing behind when it
// refuses.
TEST_F(ComposeAndPass, UsersFilesAreKeptAndRefusalsLeaveNothing) {
    const fs::path src = dir_ / "src";
    fs::copy(KARVO_TEST_ADDON_DIR, src, fs::copy_options::recursive);
    auto listing = [](const fs::path& root) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto srcBefore = listing(src);
    auto compose = [&](const fs::path& out, std::vector<std::string> more) {
        std::vector<std::string> args{"compose", "--target",          "molniya", "--date", "2027-01-15T06:00:00",
                                      "--addon", src.string(), "--out", out.string()};
        args.insert(args.end(), more.begin(), more.end());
        return cli(args);
    };

    // An add-on folder of the user's with an edited class file.
    const fs::path mine = dir_ / "mine";
    fs::create_directories(mine / "Config" / "Vessels");
    std::ofstream(mine / "Config" / "Vessels" / "Payload.cfg") << "; edited by hand\nMass = 1234\n";
    EXPECT_EQ(compose(dir_ / "a.scn", {"--payload-mass", "2000", "--addon-out", mine.string()}), exitcode::badInput);
    EXPECT_NE(err_.find("--overwrite"), std::string::npos) << err_;
    EXPECT_EQ(read(mine / "Config" / "Vessels" / "Payload.cfg"), "; edited by hand\nMass = 1234\n");
    EXPECT_FALSE(fs::exists(dir_ / "a.scn"));
    EXPECT_FALSE(fs::exists(mine / "Config" / "Vessels" / "Karvo" / "Payload-2000kg.cfg"));
    // Asked: written into it.
    EXPECT_EQ(compose(dir_ / "a.scn", {"--payload-mass", "2000", "--addon-out", mine.string(), "--overwrite"}),
              exitcode::completed)
        << err_;
    EXPECT_TRUE(fs::exists(mine / "Config" / "Vessels" / "Karvo" / "Payload-2000kg.cfg"));

    // Inside the add-on it copies, or the add-on itself: refused, nothing made.
    for (const fs::path& inside : {src / "inner", src, src / "Config" / "deeper" / "x"}) {
        EXPECT_EQ(compose(dir_ / "b.scn", {"--payload-mass", "2000", "--addon-out", inside.string()}),
                  exitcode::badInput)
            << inside;
        EXPECT_NE(err_.find("inside the add-on folder"), std::string::npos) << err_;
    }
    EXPECT_EQ(listing(src), srcBefore);

    // An existing scenario file: kept unless asked.
    std::ofstream(dir_ / "c.scn") << "mine\n";
    EXPECT_EQ(compose(dir_ / "c.scn", {"--payload-mass", "1800"}), exitcode::badInput);
    EXPECT_EQ(read(dir_ / "c.scn"), "mine\n");
    EXPECT_EQ(compose(dir_ / "c.scn", {"--payload-mass", "1800", "--overwrite"}), exitcode::completed) << err_;
    EXPECT_NE(read(dir_ / "c.scn").find("BEGIN_SHIPS"), std::string::npos);

    // The scenario cannot be written (its folder would be a file): the
    // add-on folder made on the way is gone again.
    std::ofstream(dir_ / "afile") << "x\n";
    EXPECT_EQ(compose(dir_ / "afile" / "d.scn", {"--payload-mass", "2000", "--addon-out", (dir_ / "fresh").string()}),
              exitcode::badInput);
    EXPECT_FALSE(fs::exists(dir_ / "fresh"));

    // No --addon-out: the class goes into an add-on folder beside the
    // scenario, never into --addon (which may be the installed tree).
    ASSERT_EQ(compose(dir_ / "m" / "heavy.scn", {"--payload-mass", "2000"}), exitcode::completed) << err_;
    EXPECT_TRUE(fs::exists(dir_ / "m" / "heavy-addon" / "Config" / "Vessels" / "Karvo" / "Payload-2000kg.cfg"));
    EXPECT_NE(out_.find("--addon " + (dir_ / "m" / "heavy-addon").string()), std::string::npos) << out_;
    EXPECT_EQ(listing(src), srcBefore);
}

TEST_F(ComposeAndPass, DatesBeyondTheEphemerisRefusedWithTheRange) {
    // The ephemeris spans MJD 15020 to 88069 (1900-01-01 to 2100-01-01); a
    // mission may fly ten days, so the last start is 2099-12-22.
    const struct {
        const char* date;
        int expected;
    } cases[] = {
        {"1850-06-01T00:00:00", exitcode::badInput}, {"2150-01-01T00:00:00", exitcode::badInput},
        {"1899-12-31T12:00:00", exitcode::badInput}, {"2099-12-25T00:00:00", exitcode::badInput},
        {"1900-01-02T00:00:00", exitcode::completed}, {"2099-12-20T00:00:00", exitcode::completed},
    };
    for (const auto& c : cases) {
        const fs::path scn = dir_ / "date.scn";
        fs::remove(scn);
        EXPECT_EQ(cli({"compose", "--target", "moon", "--date", c.date, "--payload-mass", "1800", "--out",
                       scn.string()}),
                  c.expected)
            << c.date << ": " << err_;
        if (c.expected == exitcode::badInput) {
            EXPECT_NE(err_.find("1900-01-01"), std::string::npos) << err_;
            EXPECT_NE(err_.find("2099-12-22"), std::string::npos) << err_;
            EXPECT_FALSE(fs::exists(scn));
        }
    }
}

// What compose announces flies, and a little more does not; a parking orbit
// from which the stage's plan misses at any payload is refused. Checked by
// flying what compose writes, as a user would: the announced heaviest
// payload meets every verdict, 30 kg more (written with --allow-infeasible)
// does not. Moon and Molniya from the shipped 200 km circular orbit, and
// from 200 x 5000 km: the Molniya burn, centred at argument of latitude
// 270 deg with the perigee at the node, falls where the flight path climbs
// at atan(e) = 15 deg, so the new orbit's perigee cannot end at 270 deg.
TEST_F(ComposeAndPass, AnnouncedHeaviestPayloadFliesAndHopelessOrbitsAreRefused) {
    // The rocket equation's heaviest payload from 200 km (impulsive Hohmann
    // at mu 3.986e14, 3330 m/s, stage 460 kg with the 5500 kg tank): the
    // flown one lies within a few per cent of it.
    auto impulsive = [](double ra) {
        const double a0 = c::earthRadius + 200e3;
        const double dv = std::sqrt(3.986e14 / a0) * (std::sqrt(2 * ra / (a0 + ra)) - 1);
        return 5500 / (1 - std::exp(-dv / 3330)) - 5960;
    };
    const struct {
        const char* target;
        std::vector<std::string> orbit;
        int exit;
        const char* refusal;  // words of the refusal, when refused
    } cases[] = {
        {"moon", {"--altitude", "200"}, exitcode::completed, ""},
        {"molniya", {"--altitude", "200"}, exitcode::completed, ""},
        {"moon", {"--perigee", "200", "--apogee", "5000"}, exitcode::badInput, "out of the Moon's orbital plane"},
        {"molniya", {"--perigee", "200", "--apogee", "5000"}, exitcode::badInput, "argument of perigee"},
    };
    for (const auto& cs : cases) {
        const std::string name = fmt::format("{}-{}", cs.target, cs.orbit.back());
        SCOPED_TRACE(name);
        auto compose = [&](int mass, const std::string& file, std::vector<std::string> more) {
            std::vector<std::string> args{"compose", "--target", cs.target, "--date", "2027-01-15T06:00:00",
                                          "--payload-mass", std::to_string(mass), "--out",
                                          (dir_ / (file + ".scn")).string(), "--addon-out",
                                          (dir_ / (file + "-addon")).string()};
            args.insert(args.end(), cs.orbit.begin(), cs.orbit.end());
            args.insert(args.end(), more.begin(), more.end());
            return cli(args);
        };
        auto flown = [&](const std::string& file) { return fly(dir_ / (file + ".scn"), false, dir_ / (file + "-addon")); };
        ASSERT_EQ(compose(1500, name, {}), cs.exit) << err_;
        if (cs.exit == exitcode::badInput) {
            EXPECT_NE(err_.find("misses at any payload"), std::string::npos) << err_;
            EXPECT_NE(err_.find(cs.refusal), std::string::npos) << err_;
            EXPECT_NE(err_.find("near-circular"), std::string::npos) << err_;
            EXPECT_FALSE(fs::exists(dir_ / (name + ".scn")));
            // Written anyway, a light payload misses as said: the Molniya
            // perigee verdict fails; the lunar apoapsis lies out of the
            // Moon's plane by more than the 2.5 deg compose allows (from
            // circular orbits the stage stays within 1.8 deg).
            ASSERT_EQ(compose(500, name, {"--allow-infeasible"}), exitcode::completed) << err_;
            const fs::path end = dir_ / (name + "-end.scn");
            const RunResult run = fly(dir_ / (name + ".scn"), false, dir_ / (name + "-addon"), end);
            if (std::string(cs.target) == "molniya") {
                EXPECT_EQ(run.exitCode, exitcode::missedTarget);
                EXPECT_FALSE(run.report["verdicts"]["molniya_argument_of_periapsis_within_5_deg"].get<bool>());
            } else {
                EXPECT_GT(apoapsisOffMoonsPlane(read(end)), 2.5);
            }
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out_, m, std::regex(R"(heaviest payload (\d+) kg)"))) << out_;
        const int heaviest = std::stoi(m[1]);
        const double byHand = impulsive(std::string(cs.target) == "moon" ? 3.85e8 : 45371e3);
        EXPECT_NEAR(heaviest, byHand, 0.05 * byHand);

        ASSERT_EQ(compose(heaviest, name + "-heaviest", {}), exitcode::completed) << err_;
        const RunResult atHeaviest = flown(name + "-heaviest");
        EXPECT_EQ(atHeaviest.exitCode, exitcode::completed) << heaviest << " kg: " << err_;
        for (const auto& [k, verdict] : atHeaviest.report["verdicts"].items()) EXPECT_TRUE(verdict.get<bool>()) << k;

        ASSERT_EQ(compose(heaviest + 30, name + "-over", {"--allow-infeasible"}), exitcode::completed) << err_;
        EXPECT_NE(err_.find("too heavy"), std::string::npos) << err_;
        EXPECT_NE(flown(name + "-over").exitCode, exitcode::completed) << heaviest + 30 << " kg";
    }
}

// The window found near the default lunar mission's own date passes the
// Moon at the aimed altitude, nearer or farther than the shipped pass
// (2909 km), or the search says it is not there.
TEST_F(ComposeAndPass, WindowPassIsAtTheAimOrSaidNotToBe) {
    for (const double aimKm : {1000.0, 10000.0}) {
        const int rc = cli({"window", "Karvo-Lunar", "--addon", KARVO_TEST_ADDON_DIR, "--days", "0.25",
                            "--step-hours", "3", "--aim-altitude", fmt::format("{:g}", aimKm), "--simulator",
                            host::generationName(karvo::test::testGeneration())});
        // Rows: ... distance km, altitude km, speed m/s, hit, at aim, flights.
        const std::regex row(R"((\d+) km +(-?\d+) km +\d+ m/s +(yes|no) +(yes|no) +\d+)");
        int atAim = 0;
        for (auto it = std::sregex_iterator(out_.begin(), out_.end(), row); it != std::sregex_iterator(); ++it) {
            const double distanceKm = std::stod((*it)[1]), altitudeKm = std::stod((*it)[2]);
            const bool marked = (*it)[4] == "yes";
            // At the aim: within 5 % of the aimed distance from the centre.
            const double aimDistanceKm = c::moonRadius / 1e3 + aimKm;
            const bool within = std::abs(distanceKm - aimDistanceKm) <= 0.05 * aimDistanceKm + 1.0;
            EXPECT_EQ(marked, within) << aimKm << " km aim: " << it->str();
            EXPECT_NEAR(distanceKm - altitudeKm, c::moonRadius / 1e3, 1.0);
            atAim += marked;
        }
        if (atAim > 0) {
            EXPECT_EQ(rc, exitcode::completed) << out_;
        } else {
            EXPECT_EQ(rc, exitcode::notCompleted) << out_;
            EXPECT_NE(out_.find("no window in the span passes"), std::string::npos) << out_;
        }
        // Starts a few hours apart near this date pass the Moon from under
        // 2000 km to over 10000 km from its centre: both aims are found.
        EXPECT_EQ(atAim, 1) << aimKm << " km aim:\n" << out_ << err_;
    }
}

TEST_F(ComposeAndPass, WindowRefusesAMolniyaScenario) {
    EXPECT_EQ(cli({"window", "Karvo-Molniya", "--addon", KARVO_TEST_ADDON_DIR, "--days", "1"}), exitcode::badInput);
    EXPECT_NE(err_.find("Molniya"), std::string::npos) << err_;
}

// The Moon pass fed a path known in closed form, in frames as long as a
// fast coast's (200 s), the Moon at rest far out so that the stage is armed
// by its distance: a hyperbola about the Moon (its pull alone), and a far
// pass whose path the Earth's differential pull bends (a constant
// acceleration ten times the Moon's pull there, the Moon's own left out) -
// on a Moon-centred conic that one's minimum would be seconds off.
TEST(MoonPassArithmetic, ClosestApproachOfPathsKnownInClosedForm) {
    const double mu = c::G * c::moonMass;
    const Vec3 moonAt(3.8e8, 0, 0);
    // Hyperbola: periapsis 4000 km, speed there 1800 m/s. Energy
    // v^2/2 - mu/rp, a = -mu/(2 energy), e = 1 - rp/a; from true anomaly
    // -60 deg the time to periapsis is (e sinh F - F)/n with
    // tanh(F/2) = sqrt((e-1)/(e+1)) tan(nu/2).
    const double rp = 4.0e6, vp = 1800.0;
    const double energy = vp * vp / 2 - mu / rp, a = -mu / (2 * energy), e = 1 - rp / a;
    const double p = rp * (1 + e), nu0 = -60 * M_PI / 180;
    const double F0 = 2 * std::atanh(std::sqrt((e - 1) / (e + 1)) * std::tan(nu0 / 2));
    const double n = std::sqrt(mu / -(a * a * a));
    const double toPeri = -(e * std::sinh(F0) - F0) / n;
    // In an arbitrary orientation: perifocal axes P, Q.
    const Vec3 P = Vec3(1, 2, 2) / 3.0, Q = Vec3(2, 1, -2) / 3.0;
    auto hyperbola = [&](double t) {
        // The hyperbolic Kepler equation by Newton's method.
        const double M = e * std::sinh(F0) - F0 + n * t;
        double H = F0;
        for (int k = 0; k < 60; ++k) H -= (e * std::sinh(H) - H - M) / (e * std::cosh(H) - 1);
        const double nu = 2 * std::atan(std::sqrt((e + 1) / (e - 1)) * std::tanh(H / 2));
        const double r = p / (1 + e * std::cos(nu));
        return RelativeState{r * (std::cos(nu) * P + std::sin(nu) * Q),
                             std::sqrt(mu / p) * (-std::sin(nu) * P + (e + std::cos(nu)) * Q)};
    };
    // Far pass: r(t) = r0 + v0 t + acc t^2 / 2, 240,000 km out at 1900 m/s;
    // its least distance where r . dr/dt = 0, found by bisection.
    const Vec3 r0(-2.0e6, 2.4e8, 3.0e6), v0(1900.0, 10.0, -20.0), acc(1.0e-3, -1.2e-3, 0.4e-3);
    auto farPass = [&](double t) { return RelativeState{r0 + v0 * t + 0.5 * acc * t * t, v0 + acc * t}; };
    double lo = 0.0, hi = 5000.0;
    auto turning = [&](double t) { return farPass(t).r.dot(farPass(t).v); };
    ASSERT_LT(turning(lo), 0.0);
    ASSERT_GT(turning(hi), 0.0);
    for (int k = 0; k < 200; ++k) (turning(0.5 * (lo + hi)) < 0.0 ? lo : hi) = 0.5 * (lo + hi);
    const double farT = 0.5 * (lo + hi);

    const struct {
        const char* name;
        std::function<RelativeState(double)> path;
        double t, distance, speed;
        double tolT, tolDistance;
    } cases[] = {
        // Each frame's cubic curve follows the hyperbola to a few decimetres
        // at this distance.
        {"hyperbola about the Moon", hyperbola, toPeri, rp, vp, 0.05, 1.0},
        // A quadratic path is a cubic: exact but for the rounding of
        // distances of 2.4e8 m.
        {"far pass bent by the Earth", farPass, farT, farPass(farT).r.norm(), farPass(farT).v.norm(), 0.01, 1e-3},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        MoonPassTracker tracker(mu, c::moonRadius);
        for (double t = -3000.0 + 37.0; t < cs.t + 6000.0; t += 200.0) {
            const RelativeState s = cs.path(t);
            tracker.offer(MoonPassSample{t, moonAt + s.r, s.v, moonAt, Vec3::Zero()});
        }
        ASSERT_TRUE(tracker.closest().found);
        EXPECT_NEAR(tracker.closest().t, cs.t, cs.tolT);
        EXPECT_NEAR(tracker.closest().distance, cs.distance, cs.tolDistance);
        EXPECT_NEAR(tracker.closest().speed, cs.speed, 1e-3 * cs.speed);
        EXPECT_FALSE(tracker.closest().hit);
    }
}

TEST_F(ComposeAndPass, DefaultLunarMissionPassesTheMoon) {
    const RunResult r = fly(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn", true);
    ASSERT_EQ(r.exitCode, exitcode::completed) << err_;
    EXPECT_EQ(r.stopReason, "past the Moon");
    const auto& mp = r.report["moon_pass"];
    ASSERT_TRUE(mp.is_object());
    EXPECT_FALSE(mp["hit"].get<bool>());
    EXPECT_GT(mp["altitude_m"].get<double>(), 500e3);
    EXPECT_LT(mp["altitude_m"].get<double>(), 10000e3);
    EXPECT_NEAR(mp["altitude_m"].get<double>(), mp["distance_m"].get<double>() - c::moonRadius, 1e-6);
    // A free fall from the Moon's sphere of influence: at least the escape
    // speed at that distance, sqrt(2 mu / r).
    EXPECT_GT(mp["speed_relative_mps"].get<double>(),
              std::sqrt(2 * c::G * c::moonMass / mp["distance_m"].get<double>()));
}

TEST_F(ComposeAndPass, LunarApoapsisLiesInTheMoonsPlaneFromReleasesAroundTheOrbit) {
    // The default lunar mission released at 12 points spread over one
    // parking orbit (period from the scenario's own state): wherever the
    // release falls, late ones included, the apoapsis after the burn lies
    // within 1.5 deg of the Moon's orbital plane.
    const fs::path shippedPath = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn";
    const std::string shipped = read(shippedPath);
    Vec3 r0, v0;
    stateOf(shipped, r0, v0);
    const double mu = c::G * c::earthMass;
    const double a = -mu / (2 * (v0.squaredNorm() / 2 - mu / r0.norm()));
    const double period = 2 * M_PI * std::sqrt(a * a * a / mu);
    for (int k = 0; k < 12; ++k) {
        const double release = 10.0 + k * period / 12.0;
        std::string text = std::regex_replace(shipped, std::regex(R"(RELEASE_MET 10\n)"),
                                              "RELEASE_MET " + std::to_string(release) + "\n");
        text = std::regex_replace(text, std::regex(R"(T\+20 warp 100)"),
                                  "T+" + std::to_string(release + 10) + " warp 100");
        ASSERT_NE(text, shipped);
        const fs::path scn = dir_ / ("release" + std::to_string(k) + ".scn");
        std::ofstream(scn) << text;
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scn;
        o.generation = karvo::test::testGeneration();
        o.quiet = true;
        o.saveFile = dir_ / ("end" + std::to_string(k) + ".scn");
        std::ostringstream out, err;
        const RunResult run = flyMission(o, out, err);
        ASSERT_EQ(run.exitCode, exitcode::completed) << err.str();

        EXPECT_LT(apoapsisOffMoonsPlane(read(*o.saveFile)), 1.5) << "release T+" << release;
    }
}

TEST(WindowScenario, OnlyTheDateMoves) {
    const std::string text =
        "BEGIN_DESC\nDate in the text\nEND_DESC\nBEGIN_ENVIRONMENT\n  System Sol\n"
        "  date JD 2461392\nEND_ENVIRONMENT\nBEGIN_SHIPS\nEND_SHIPS\n";
    const std::string out = withStartDate(text, 61400.125, "why");
    EXPECT_EQ(out,
              "BEGIN_DESC\nDate in the text\nEND_DESC\nBEGIN_ENVIRONMENT\n  System Sol\n  ; why\n"
              "  Date MJD 61400.125000000\nEND_ENVIRONMENT\nBEGIN_SHIPS\nEND_SHIPS\n");
    EXPECT_THROW(withStartDate("BEGIN_ENVIRONMENT\nEND_ENVIRONMENT\n", 1.0, ""), std::runtime_error);
}

// The report's closest approach and the Moon pass are one computation: on
// the composed mission's far pass (some 240,000 km from the Moon, where the
// Earth bends the path relative to the Moon more than the Moon does) both
// give the same moment, and it is that of the same flight flown at time
// acceleration 1 (0.02 s frames) around the pass, a sampled minimum of the
// host's own states.
TEST_F(ComposeAndPass, ClosestApproachAgreesWithTheFinelyFlownPass) {
    const fs::path shipped = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar-2027.scn";
    const RunResult coarse = fly(shipped, true);
    ASSERT_EQ(coarse.exitCode, exitcode::completed) << err_;
    const auto& pass = coarse.report["moon_pass"];
    const auto& moon = coarse.report["moon"];
    ASSERT_TRUE(pass.is_object());
    ASSERT_TRUE(moon.is_object());
    const double t = pass["t_s"].get<double>();
    EXPECT_EQ(t, moon["t_s"].get<double>());
    EXPECT_EQ(pass["distance_m"].get<double>(), moon["closest_distance_m"].get<double>());
    ASSERT_GT(pass["distance_m"].get<double>(), 1e8);

    std::string text = read(shipped);
    const std::size_t end = text.find("END_EVENTS");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, fmt::format("T+{:.0f} warp 1\nT+{:.0f} warp 10000\n", t - 100.0, t + 100.0));
    const fs::path fine = dir_ / "fine.scn";
    std::ofstream(fine) << text;
    const RunResult flown = fly(fine, true);
    ASSERT_EQ(flown.exitCode, exitcode::completed) << err_;
    // Within the frame: the shallow minimum's time is set to some 0.1 s by
    // the rounding of positions in the host's global frame.
    EXPECT_NEAR(t, flown.report["moon"]["t_s"].get<double>(), 0.2);
    EXPECT_NEAR(pass["distance_m"].get<double>(), flown.report["moon"]["closest_distance_m"].get<double>(), 0.01);
    EXPECT_NEAR(pass["speed_relative_mps"].get<double>(), flown.report["moon_pass"]["speed_relative_mps"].get<double>(),
                0.01);
}

}  // namespace
}  // namespace karvo::runner
