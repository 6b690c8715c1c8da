// The runner's event script: what each kind of line means, and that every
// fault is reported with its file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "mission/EventScript.h"

namespace karvo::runner {
namespace {

using ::testing::HasSubstr;

TEST(EventScript, TimedActionsCarryTheirArguments) {
    struct Case {
        const char* line;
        double time;
        EventAction action;
    };
    const Case cases[] = {
        {"T+120 release Carrier 0", 120.0, EventAction::Release},
        {"t+1.5 key Karvo M", 1.5, EventAction::Key},
        {"T+2m hold Karvo NUMPAD_ADD 2.0", 120.0, EventAction::Hold},    // 2 min = 120 s
        {"T+1.5h rotate PITCHUP 1.0 3.0", 5400.0, EventAction::Rotate},  // 1.5 h = 5400 s
        {"T+160 navmode Karvo 3 on", 160.0, EventAction::NavMode},
        {"T+170s warp 100", 170.0, EventAction::Warp},
        {"T+180 FOCUS Payload", 180.0, EventAction::Focus},
        {"T+200 save out/after.scn ; comment", 200.0, EventAction::Save},
        {"T+900 stop", 900.0, EventAction::Stop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto ev = parseEventLine(c.line, "m.events", 7);
        ASSERT_TRUE(ev.has_value());
        EXPECT_FALSE(ev->atPhase);
        EXPECT_DOUBLE_EQ(ev->time, c.time);
        EXPECT_EQ(ev->action, c.action);
        EXPECT_EQ(ev->file, "m.events");
        EXPECT_EQ(ev->line, 7);
    }

    // For release, the first number is the child point index and the optional second number is the
    // separation speed in m/s.
    const auto release = parseEventLine("T+1 release Carrier 1 0.5", "f", 1);
    EXPECT_EQ(release->vessel, "Carrier");
    EXPECT_EQ(release->point, 1);
    EXPECT_DOUBLE_EQ(release->speed, 0.5);

    const auto hold = parseEventLine("T+1 hold Karvo NUMPAD_SUBTRACT 0.25", "f", 1);
    EXPECT_EQ(hold->key, 0x4Au);  // keypad minus scan code
    EXPECT_DOUBLE_EQ(hold->duration, 0.25);

    // Rotation names ignore case, so "bankleft" gives THGROUP_ATT_BANKLEFT; the level comes before
    // the duration in seconds.
    const auto rotate = parseEventLine("T+1 rotate bankleft 0.5 3", "f", 1);
    EXPECT_EQ(rotate->group, THGROUP_ATT_BANKLEFT);
    EXPECT_DOUBLE_EQ(rotate->level, 0.5);
    EXPECT_DOUBLE_EQ(rotate->duration, 3.0);

    // The on/off word also ignores case: "OFF" clears `on`.
    const auto nav = parseEventLine("T+1 navmode Karvo 1 OFF", "f", 1);
    EXPECT_EQ(nav->navmode, 1);
    EXPECT_FALSE(nav->on);

    // The path stops at the first blank. `text` keeps the line up to the ';' comment, with the
    // blanks before it trimmed.
    const auto save = parseEventLine("T+200 save out/after.scn ; comment", "f", 1);
    EXPECT_EQ(save->path, "out/after.scn");
    EXPECT_EQ(save->text, "T+200 save out/after.scn");
}

// A key can be given by name in either case, by a hexadecimal code, or behind a CTRL+ or shift+
// prefix. "M" and "0x32" must give the same code.
TEST(EventScript, KeysByNameCodeAndWithModifiers) {
    struct Case {
        const char* chord;
        DWORD code;
        bool ctrl, shift;
    };
    const Case cases[] = {
        {"M", 0x32, false, false},     {"v", 0x2F, false, false},          {"J", 0x24, false, false},
        {"C", 0x2E, false, false},     {"NUMPAD_ADD", 0x4E, false, false}, {"0x32", 0x32, false, false},
        {"CTRL+J", 0x24, true, false}, {"shift+M", 0x32, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        // Only the key argument changes from case to case; the time, action and vessel stay fixed.
        const auto ev = parseEventLine(std::string("T+0 key Karvo ") + c.chord, "f", 1);
        ASSERT_TRUE(ev.has_value());
        EXPECT_EQ(ev->key, c.code);
        EXPECT_EQ(ev->ctrl, c.ctrl);
        EXPECT_EQ(ev->shift, c.shift);
    }
}

// Phase names ignore case. A delay after '+' takes the same unit suffixes as a time, so "+10m"
// gives 600 s, and no delay gives 0.
TEST(EventScript, PhaseTriggersWithAndWithoutDelay) {
    const auto a = parseEventLine("AT PHASE countdown save c.scn", "f", 3);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->atPhase);
    EXPECT_EQ(a->phase, Phase::Countdown);
    EXPECT_DOUBLE_EQ(a->delay, 0.0);

    const auto b = parseEventLine("at phase Complete+10m stop", "f", 4);
    EXPECT_EQ(b->phase, Phase::Complete);
    EXPECT_DOUBLE_EQ(b->delay, 600.0);  // 10 min

    // Each lower-case name must parse, and phaseName must print it back in the same spelling, so
    // reading and printing agree for all six phases.
    for (const char* name : {"carrier", "free", "countdown", "ignition", "burn", "complete"}) {
        const auto p = phaseFromName(name);
        ASSERT_TRUE(p.has_value()) << name;
        EXPECT_STREQ(phaseName(*p), name);
    }
}

// Empty lines, whitespace-only lines and ';' lines give an empty optional instead of throwing.
// This holds even when the commented text is a valid event.
TEST(EventScript, BlankAndCommentLinesAreNoEvents) {
    EXPECT_FALSE(parseEventLine("", "f", 1).has_value());
    EXPECT_FALSE(parseEventLine("   \t ", "f", 1).has_value());
    EXPECT_FALSE(parseEventLine("; T+1 stop", "f", 1).has_value());
}

// Every malformed line must throw EventScriptError carrying the file and line it was given. Its
// what() must start with "file:line: " and contain the case's message.
TEST(EventScript, FaultsNameFileLineAndWhatIsWrong) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"120 release Carrier 0", "an event starts with T+<time> or AT PHASE"},
        {"T+abc stop", "bad time \"T+abc\""},
        {"T+-5 stop", "bad time"},
        {"T+10", "the action is missing"},
        {"T+10 jump Karvo", "unknown action \"jump\""},
        {"T+10 release Carrier", "expected \"release <parent vessel>"},
        {"T+10 release Carrier -1", "bad child point index \"-1\""},
        {"T+10 release Carrier 0 fast", "bad separation speed \"fast\""},
        {"T+10 key Karvo QQ", "unknown key \"QQ\""},
        {"T+10 key Karvo", "expected \"key <vessel> <key>\""},
        {"T+10 hold Karvo M 0", "bad hold duration \"0\""},
        {"T+10 hold Karvo CTRL+M 1", "hold takes a single key"},
        {"T+10 rotate UP 1 1", "unknown rotation \"UP\""},
        {"T+10 rotate PITCHUP 1.5 1", "bad rotation level \"1.5\""},
        {"T+10 rotate PITCHUP 1 -2", "bad rotation duration \"-2\""},
        {"T+10 navmode Karvo 8 on", "bad navigation mode \"8\""},
        {"T+10 navmode Karvo 3 maybe", "expected on or off"},
        {"T+10 warp 0.01", "bad time acceleration \"0.01\""},
        {"T+10 warp 1e6", "bad time acceleration"},
        {"T+10 focus", "expected \"focus <vessel>\""},
        {"T+10 save", "expected \"save <file>\""},
        {"T+10 stop now", "expected \"stop\""},
        {"AT countdown stop", "expected \"AT PHASE"},
        {"AT PHASE launch stop", "unknown phase \"launch\""},
        {"AT PHASE burn+x stop", "bad delay \"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            // If the call returns instead of throwing, ADD_FAILURE records it and the loop moves
            // on to the next case.
            parseEventLine(c.line, "scn/Lunar.scn", 42);
            ADD_FAILURE() << "accepted";
        } catch (const EventScriptError& e) {
            EXPECT_EQ(e.file(), "scn/Lunar.scn");
            EXPECT_EQ(e.line(), 42);
            EXPECT_THAT(e.what(), HasSubstr("scn/Lunar.scn:42: "));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// The third argument is the scenario line number of the section's first line. Comment and blank
// lines still count toward the numbering, so "T+30 fly", the fifth line, is reported as 30 + 4 =
// 34.
TEST(EventScript, ScriptLinesAreCountedFromTheSectionStart) {
    // A BEGIN_EVENTS section whose first line is line 30 of its scenario.
    std::istringstream in("; the carrier lets go\nT+10 release Carrier 0\n\nT+20 warp 100\nT+30 fly\n");
    try {
        parseEventScript(in, "Lunar.scn", 30);
        FAIL() << "accepted";
    } catch (const EventScriptError& e) {
        EXPECT_EQ(e.line(), 34);  // fifth line of the section
    }
    std::istringstream good("T+10 release Carrier 0\r\n\r\nT+20 warp 100\r\n");
    const auto events = parseEventScript(good, "Lunar.scn", 30);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].line, 30);
    EXPECT_EQ(events[1].line, 32);
}

// A file that cannot be opened throws, rather than yielding an empty event list.
TEST(EventScript, MissingFileIsAnError) {
    EXPECT_THROW(parseEventScriptFile("/nonexistent/dir/x.events"), EventScriptError);
}

}  // namespace
}  // namespace karvo::runner
