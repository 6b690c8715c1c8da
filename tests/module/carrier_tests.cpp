// The add-on's carrier (class Karvo\Carrier, module KarvoCarrier, loaded from
// the build's add-on tree): when it lets the stack go, with what push, on
// which key, and what it saves and resumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "StageFixture.h"

namespace stagetest {
namespace {

constexpr double kFrame = 0.25;  // StageTest's frame length, s
constexpr double kMjd0 = 51544.5;

// The carrier "C" with its own lines, holding the stack by the stage's first
// parent point.
std::string CarrierWith(const std::string& carrierLines) {
    return Ship("C", "Karvo/Carrier", carrierLines) + Stack("  ATTACHED 0:0,C\n");
}

class CarrierTest : public StageTest {
protected:
    bool Held() { return V("K").parent() == &V("C"); }
    // Steps until the stage is free or maxSeconds have passed; the simulated
    // time at the end of the frame that freed it, or -1.
    double ReleaseTime(double maxSeconds) {
        while (world->simTime() < maxSeconds) {
            Step();
            if (V("K").parent() == nullptr) return world->simTime();
        }
        return -1.0;
    }
    // The value of the carrier's saved line `key`, or nullopt.
    std::optional<std::string> SavedValue(const std::string& key) {
        for (const std::string& l : Saved("C"))
            if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
        return std::nullopt;
    }
};

TEST_F(CarrierTest, LetsGoAtTheReleaseTimeOfItsBlock) {
    struct Case {
        const char* label;
        std::string lines;
        double releaseAt;  // s after the start; < 0: never
    };
    const Case cases[] = {
        {"seconds after the start", "  RELEASE_MET 10\n", 10.0},
        {"a date", "  RELEASE_MJD 51544.500347222222\n", 30.0},  // 30 s / 86400 s a day
        {"the later line counts", "  RELEASE_MET 50\n  RELEASE_MJD 51544.500115740741\n", 10.0},
        {"a time already past: at once", "  RELEASE_MET -5\n", 0.0},
        {"no release time: held", "", -1.0},
        {"an unreadable time: held", "  RELEASE_MET soon\n", -1.0},
        {"let go before: no second release", "  RELEASED 51544.4\n  RELEASE_MET 10\n", -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakeWorld(kFrame);
        Load(CarrierWith(c.lines));
        ASSERT_TRUE(Held());
        const double t = ReleaseTime(60.0);
        if (c.releaseAt < 0.0) {
            EXPECT_EQ(t, -1.0);
            EXPECT_TRUE(Held());
            continue;
        }
        // In the frame that starts at the release time (or the next one,
        // should the date's last bit round the other way).
        EXPECT_GE(t, c.releaseAt + kFrame - 1e-9);
        EXPECT_LE(t, c.releaseAt + 2 * kFrame + 1e-9);
    }
}

TEST_F(CarrierTest, PushesTheStackAlongItsPointWithTheSeparationSpeed) {
    struct Case {
        const char* label;
        std::string lines;
        double speed;  // m/s
    };
    const Case cases[] = {
        {"default", "", 0.5},
        {"given", "  SEPARATION_SPEED 2\n", 2.0},
        {"none", "  SEPARATION_SPEED 0\n", 0.0},
        {"negative: the default", "  SEPARATION_SPEED -1\n", 0.5},
        {"beyond 100 m/s: the default", "  SEPARATION_SPEED 1000\n", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakeWorld(kFrame);
        Load(CarrierWith("  RELEASE_MET 0\n" + c.lines));
        ASSERT_GT(ReleaseTime(1.0), 0.0);
        // The carrier lies level (AROT 0) and does not turn: its point's
        // direction (0, 1, 0) is the global +y, and nothing else separates
        // the two in one frame but gravity over a few metres (< 1e-5 m/s).
        const karvo::host::Vec3 dv = V("K").vel - V("C").vel;
        EXPECT_NEAR(dv.x(), 0.0, 1e-4);
        EXPECT_NEAR(dv.y(), c.speed, 1e-4);
        EXPECT_NEAR(dv.z(), 0.0, 1e-4);
    }
}

// J, which the simulator's own keyboard map leaves to the vessels (R, the
// carrier's key before, is the simulator's "slow time down").
TEST_F(CarrierTest, LetsGoOnJWithTheCarrierInFocusOnly) {
    struct Case {
        const char* label;
        const char* focus;
        DWORD key;
        DWORD held;  // a modifier held, or 0
        bool lets;
    };
    const Case cases[] = {
        {"J", "C", OAPI_KEY_J, 0, true},
        {"Shift+J", "C", OAPI_KEY_J, OAPI_KEY_LSHIFT, false},
        {"Ctrl+J", "C", OAPI_KEY_J, OAPI_KEY_RCONTROL, false},
        {"Alt+J", "C", OAPI_KEY_J, OAPI_KEY_LALT, false},
        {"R: the simulator's", "C", OAPI_KEY_R, 0, false},
        {"J to the stage", "K", OAPI_KEY_J, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakeWorld(kFrame);
        Load(CarrierWith("  RELEASE_MET 1000\n"), c.focus);
        Step();
        if (c.held != 0) world->setKeyHeld(c.held, true);
        world->pressKey(c.key);
        Step();
        world->releaseKey(c.key);
        Step();
        EXPECT_EQ(!Held(), c.lets);
        // Let go by hand, it does not let go again at its time, and says so
        // in its scenario.
        if (c.lets) {
            EXPECT_TRUE(SavedValue("RELEASED").has_value());
            EXPECT_FALSE(SavedValue("RELEASE_MJD").has_value());
        }
    }
}

TEST_F(CarrierTest, ASavedCarrierResumesToTheSameReleaseDate) {
    MakeWorld(kFrame);
    Load(CarrierWith("  RELEASE_MET 10\n  SEPARATION_SPEED 0.25\n"));
    Step(8);  // 2 s
    ASSERT_TRUE(Held());
    // The release date in full: six decimals of a day would move it by up
    // to 43 ms.
    const auto date = SavedValue("RELEASE_MJD");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(std::strtod(date->c_str(), nullptr), kMjd0 + 10.0 / 86400.0);
    EXPECT_EQ(SavedValue("SEPARATION_SPEED"), "0.25");
    EXPECT_FALSE(SavedValue("RELEASE_MET").has_value());

    // Resumed 2 s on, it lets go 8 s into the new run: at the same date.
    const std::string saved = karvo::host::saveScenarioText(*world);
    MakeWorld(kFrame);
    karvo::host::loadScenarioText(*world, saved, "resumed.scn");
    ASSERT_TRUE(Held());
    const double t = ReleaseTime(60.0);
    EXPECT_GE(t, 8.0 + kFrame - 1e-9);
    EXPECT_LE(t, 8.0 + 2 * kFrame + 1e-9);
    EXPECT_NEAR((V("K").vel - V("C").vel).norm(), 0.25, 1e-4);

    // Once it has let go it says when, and a resumed carrier stays done.
    const auto released = SavedValue("RELEASED");
    ASSERT_TRUE(released.has_value());
    EXPECT_NEAR(std::strtod(released->c_str(), nullptr), kMjd0 + 10.0 / 86400.0, 1.0 * kFrame / 86400.0);
    EXPECT_FALSE(SavedValue("RELEASE_MJD").has_value());
}

// A value the carrier cannot use is reported in the simulator's log, which
// the host shows as a warning with the file and line, saying what the
// carrier does instead; the run does not wait for a release that never
// comes without a word.
TEST_F(CarrierTest, ReportsEveryValueItCannotUseWithItsLine) {
    struct Case {
        const char* line;
        std::string warning;   // after "test.scn:<line>: "; empty: none
        double releaseAt;      // s after the start; < 0: held for the whole minute
        double speed;          // push, m/s
    };
    const std::string noRelease =
        "; the line is ignored (without a release time the carrier holds the stack until the pilot presses J)";
    const std::string keepsHalf = "; the line is ignored (the push stays 0.5 m/s)";
    const Case cases[] = {
        {"RELEASE_MET ten", "Karvo carrier 'C': RELEASE_MET 'ten' is not a plain number" + noRelease, -1, 0.5},
        {"RELEASE_MET 10 s", "Karvo carrier 'C': RELEASE_MET '10 s' is not a plain number" + noRelease, -1, 0.5},
        {"RELEASE_MET", "Karvo carrier 'C': RELEASE_MET has no value" + noRelease, -1, 0.5},
        {"RELEASE_MET inf", "Karvo carrier 'C': RELEASE_MET 'inf' is not a finite number" + noRelease, -1, 0.5},
        {"RELEASE_MET 1e300",
         "Karvo carrier 'C': RELEASE_MET '1e300' is more than 100 years (3.15576e9 s) from the start" + noRelease, -1,
         0.5},
        {"RELEASE_MJD 2026-12-29", "Karvo carrier 'C': RELEASE_MJD '2026-12-29' is not a plain number" + noRelease,
         -1, 0.5},
        {"RELEASE_MJD 99999", "Karvo carrier 'C': RELEASE_MJD '99999' is more than 100 years from the scenario's date" +
                                  noRelease,
         -1, 0.5},
        {"SEPARATION_SPEED fast", "Karvo carrier 'C': SEPARATION_SPEED 'fast' is not a plain number" + keepsHalf, 0,
         0.5},
        {"SEPARATION_SPEED -1", "Karvo carrier 'C': SEPARATION_SPEED '-1' is not from 0 to 100 m/s" + keepsHalf, 0,
         0.5},
        {"SEPARATION_SPEED 1e300",
         "Karvo carrier 'C': SEPARATION_SPEED '1e300' is not from 0 to 100 m/s" + keepsHalf, 0, 0.5},
        {"RELEASED yesterday",
         "Karvo carrier 'C': RELEASED 'yesterday' is not a plain number; the carrier is taken as having let go at "
         "the scenario's date",
         -1, 0.5},
        // A quote is cut at 40 characters; other bytes than printable ASCII as \xNN.
        {"RELEASE_MET 12345678901234567890123456789012345678901234567890",
         "Karvo carrier 'C': RELEASE_MET '1234567890123456789012345678901234567890...' is more than 100 years "
         "(3.15576e9 s) from the start" +
             noRelease,
         -1, 0.5},
        {"RELEASE_MET z\xc3\xa9ro", "Karvo carrier 'C': RELEASE_MET 'z\\xc3\\xa9ro' is not a plain number" + noRelease,
         -1, 0.5},
        {"RELEASE_MET 1e-300", "", 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MakeWorld(kFrame);
        // The carrier's first line is line 2 of the scenario text (after BEGIN_SHIPS).
        std::string lines = std::string("  ") + c.line + "\n";
        if (c.releaseAt == 0.0 && std::string(c.line).rfind("SEPARATION", 0) == 0) lines += "  RELEASE_MET 0\n";
        // The number of the line in the scenario text.
        const std::string text = Scenario(CarrierWith(lines), "K");
        const std::size_t at = text.find("  " + std::string(c.line) + "\n");
        ASSERT_NE(at, std::string::npos);
        const long lineNumber = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
        Load(CarrierWith(lines));
        std::vector<std::string> carrierWarnings;
        for (const std::string& w : world->warnings())
            if (w.find("Karvo carrier") != std::string::npos) carrierWarnings.push_back(w);
        if (c.warning.empty()) {
            EXPECT_TRUE(carrierWarnings.empty()) << carrierWarnings.front();
        } else {
            ASSERT_EQ(carrierWarnings.size(), 1u);
            EXPECT_EQ(carrierWarnings[0], "test.scn:" + std::to_string(lineNumber) + ": " + c.warning);
        }
        const double t = ReleaseTime(60.0);
        if (c.releaseAt < 0.0) {
            EXPECT_EQ(t, -1.0);
            continue;
        }
        EXPECT_GE(t, c.releaseAt + kFrame - 1e-9);
        EXPECT_LE(t, c.releaseAt + 2 * kFrame + 1e-9);
        EXPECT_NEAR((V("K").vel - V("C").vel).norm(), c.speed, 1e-4);
    }
}

// Saved values read back to the same doubles, however small or large: in
// the shortest text that does (fixed notation where that is the shorter).
TEST_F(CarrierTest, SavesEveryValueInTheShortestTextThatReadsBack) {
    struct Case {
        const char* lines;
        const char* key;
        const char* saved;
    };
    const Case cases[] = {
        {"  RELEASE_MET 1e-300\n", "RELEASE_MET", "1e-300"},
        {"  RELEASE_MET 10\n", "RELEASE_MET", "10"},
        {"  RELEASE_MET 3000000000\n", "RELEASE_MET", "3e+09"},
        {"  SEPARATION_SPEED 0.25\n", "SEPARATION_SPEED", "0.25"},
        {"  SEPARATION_SPEED 1e-200\n", "SEPARATION_SPEED", "1e-200"},
        {"  RELEASE_MJD 51544.50011574074\n", "RELEASE_MJD", "51544.50011574074"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        MakeWorld(kFrame);
        Load(CarrierWith(c.lines));
        EXPECT_EQ(SavedValue(c.key), c.saved);
    }
    // A release 1e-300 s after the start, saved at T+0, still lets go when
    // the save is flown.
    MakeWorld(kFrame);
    Load(CarrierWith("  RELEASE_MET 1e-300\n"));
    const std::string saved = karvo::host::saveScenarioText(*world);
    MakeWorld(kFrame);
    karvo::host::loadScenarioText(*world, saved, "resumed.scn");
    EXPECT_GT(ReleaseTime(1.0), 0.0);
}

}  // namespace
}  // namespace stagetest
