// What a user reads, against independent values: telemetry columns against
// the state vector of their own row, the report's final orbit recomputed
// with two-body formulas written here, and the program's --seed, which makes
// a run repeat to the last digit.
#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "outputs/Plots.h"
#include "TestWorld.h"
#include "karvohost/Ephemeris.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::readFile;
using karvo::runner::testing::ScratchFolderTest;

struct Csv {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    double num(std::size_t row, const std::string& column) const { return std::stod(rows.at(row).at(column)); }
};

Csv readCsv(const fs::path& p) {
    Csv csv;
    std::ifstream in(p);
    std::string line;
    auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::stringstream ss(l);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (!l.empty() && l.back() == ',') cells.emplace_back();
        return cells;
    };
    std::getline(in, line);
    csv.header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < csv.header.size() && i < cells.size(); ++i) row[csv.header[i]] = cells[i];
        csv.rows.push_back(row);
    }
    return csv;
}

// Two-body orbit from a state vector: semi-major axis from the energy,
// eccentricity vector e = ((v^2 - mu/r) r - (r.v) v) / mu.
struct TwoBody {
    double a, e, periapsis, apoapsis, period;
};
TwoBody twoBody(double x, double y, double z, double vx, double vy, double vz, double mu) {
    const double r = std::sqrt(x * x + y * y + z * z), v2 = vx * vx + vy * vy + vz * vz;
    const double rv = x * vx + y * vy + z * vz;
    const double k = v2 - mu / r;
    const double ex = (k * x - rv * vx) / mu, ey = (k * y - rv * vy) / mu, ez = (k * z - rv * vz) / mu;
    TwoBody o;
    o.a = 1.0 / (2.0 / r - v2 / mu);
    o.e = std::sqrt(ex * ex + ey * ey + ez * ez);
    o.periapsis = o.a * (1.0 - o.e);
    o.apoapsis = o.a * (1.0 + o.e);
    o.period = 2.0 * M_PI * std::sqrt(o.a * o.a * o.a / mu);
    return o;
}

class RunOutputs : public ScratchFolderTest {
protected:
    RunOutputs() : ScratchFolderTest("karvo_outputs_") {}
};

TEST_F(RunOutputs, TelemetryAndFinalOrbitAgreeWithTheStateVectors) {
    // Release, coast at 100x, stop early in the ignition sequence (it begins
    // at T-60 s, some T+166 s).
    const fs::path events = dir_ / "stop.events";
    std::ofstream(events) << "T+200 stop\n";
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn";
    o.eventFiles = {events};
    o.reportFile = dir_ / "report.json";
    o.telemetryFile = dir_ / "t.csv";
    o.telemetryRate = 0.1;
    o.generation = karvo::test::testGeneration();
    o.quiet = true;
    std::ostringstream out, err;
    ASSERT_EQ(flyMission(o, out, err).exitCode, exitcode::notCompleted) << err.str();

    const double mu = host::constants::G * host::constants::earthMass;
    const double radius = host::constants::earthRadius;
    const Csv csv = readCsv(dir_ / "t.csv");
    ASSERT_GE(csv.rows.size(), 20u);  // a row every 10 s over 200 s, and the last frame
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        SCOPED_TRACE(csv.rows[i].at("t_s"));
        const double x = csv.num(i, "x_m"), y = csv.num(i, "y_m"), z = csv.num(i, "z_m");
        const double vx = csv.num(i, "vx_mps"), vy = csv.num(i, "vy_mps"), vz = csv.num(i, "vz_mps");
        const double r = std::sqrt(x * x + y * y + z * z);
        EXPECT_NEAR(csv.num(i, "altitude_m"), r - radius, 0.05);
        EXPECT_NEAR(csv.num(i, "speed_mps"), std::sqrt(vx * vx + vy * vy + vz * vz), 1e-4);
        const TwoBody orbit = twoBody(x, y, z, vx, vy, vz, mu);
        EXPECT_NEAR(csv.num(i, "apoapsis_m"), orbit.apoapsis, 1e-6 * orbit.apoapsis);
        EXPECT_NEAR(csv.num(i, "periapsis_m"), orbit.periapsis, 1e-6 * orbit.periapsis);
        EXPECT_NEAR(csv.num(i, "apoapsis_altitude_m"), orbit.apoapsis - radius, 1e-6 * orbit.apoapsis);
        // Rows at the rate: each a multiple of 10 s, or the first or last.
        const double t = csv.num(i, "t_s");
        if (i > 0 && i + 1 < csv.rows.size()) {
            EXPECT_LT(std::fmod(t + 1e-6, 10.0), 2.0 + 1e-6) << t;
        }
    }
    EXPECT_EQ(csv.rows.front().at("phase"), "carrier");
    EXPECT_EQ(csv.rows.back().at("phase"), "ignition");

    // The report's final orbit is the last row's.
    const auto rep = nlohmann::json::parse(readFile(dir_ / "report.json"));
    const std::size_t last = csv.rows.size() - 1;
    EXPECT_NEAR(csv.num(last, "t_s"), rep["sim_time_s"].get<double>(), 1e-3);
    const TwoBody end = twoBody(csv.num(last, "x_m"), csv.num(last, "y_m"), csv.num(last, "z_m"),
                                csv.num(last, "vx_mps"), csv.num(last, "vy_mps"), csv.num(last, "vz_mps"), mu);
    const auto& fo = rep["final_orbit"];
    EXPECT_NEAR(fo["periapsis_m"].get<double>(), end.periapsis, 1e-6 * end.periapsis);
    EXPECT_NEAR(fo["apoapsis_m"].get<double>(), end.apoapsis, 1e-6 * end.apoapsis);
    EXPECT_NEAR(fo["apoapsis_altitude_m"].get<double>(), end.apoapsis - radius, 1e-6 * end.apoapsis);
    EXPECT_NEAR(fo["eccentricity"].get<double>(), end.e, 1e-6);
    EXPECT_NEAR(fo["period_s"].get<double>(), end.period, 1e-6 * end.period);
}

// The altitude picture the right way up: a climb from 100 to 1000 km over
// 100 s is drawn from the lower left to the upper right of its panel.
TEST_F(RunOutputs, AltitudePlotRisesToTheRight) {
    PlotData d;
    d.moonTarget = false;
    const double radius = 6.371e6, mu = 3.986e14;
    for (int i = 0; i <= 100; ++i) {
        TrackPoint p;
        p.t = i;
        p.phase = Phase::Free;
        p.altitude = 1e5 + 9e3 * i;
        const double r = radius + p.altitude, th = 1e-3 * i, v = std::sqrt(mu / r);
        p.pos = host::Vec3(r * std::cos(th), 0.0, r * std::sin(th));
        p.vel = host::Vec3(-v * std::sin(th), 0.0, v * std::cos(th));
        p.apoapsisAltitude = p.periapsisAltitude = p.altitude;
        d.track.push_back(p);
    }
    d.timeline = {{Phase::Free, 0.0}};
    writePlots((dir_ / "plots").string(), d);

    cairo_surface_t* png = cairo_image_surface_create_from_png((dir_ / "plots" / "altitude.png").string().c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    // The altitude line's colour (0.12, 0.38, 0.75), in the upper panel below
    // its title row.
    std::vector<std::pair<int, int>> blue;
    for (int y = 100; y < std::min(h, 440); ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x);
            const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
            if (std::abs(r - 31) <= 6 && std::abs(g - 97) <= 6 && std::abs(b - 191) <= 6) blue.emplace_back(x, y);
        }
    cairo_surface_destroy(png);
    ASSERT_GT(blue.size(), 300u);
    std::sort(blue.begin(), blue.end());
    const std::size_t n = blue.size() / 20;
    double leftY = 0.0, rightY = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        leftY += blue[i].second;
        rightY += blue[blue.size() - 1 - i].second;
    }
    EXPECT_GT(leftY / static_cast<double>(n), rightY / static_cast<double>(n) + 150.0);  // rows grow downwards
}

// Runs the program itself: only it has the calendar clock the module reads.
int runProgram(const std::string& args) {
    const std::string cmd = std::string("\"") + KARVO_HOST_PROGRAM + "\" " + args + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

TEST_F(RunOutputs, SeedMakesTheProgramRepeatExactly) {
    // Through the ignition sequence, in which the stage pushes its ullage
    // motor block away in a random direction, then save.
    const fs::path events = dir_ / "stop.events";
    std::ofstream(events) << "T+270 stop\n";
    auto flyWithSeed = [&](const std::string& seed, const std::string& name) {
        const fs::path save = dir_ / name;
        const std::string args = "fly Karvo-Lunar --addon \"" + std::string(KARVO_TEST_ADDON_DIR) + "\" --events \"" +
                                 events.string() + "\" --save \"" + save.string() + "\" --seed " + seed + " -q" +
                                 " --simulator " + host::generationName(karvo::test::testGeneration());
        EXPECT_EQ(runProgram(args), exitcode::notCompleted << 8) << args;  // a shell's wait status
        return readFile(save);
    };
    const std::string a = flyWithSeed("7", "a.scn");
    const std::string b = flyWithSeed("7", "b.scn");
    const std::string c = flyWithSeed("8", "c.scn");
    ASSERT_THAT(a, ::testing::HasSubstr("Karvo-BOZ:"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

}  // namespace
}  // namespace karvo::runner
