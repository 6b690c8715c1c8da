// Keyboard commands, control modes and the navigation-mode policing, through
// the host's real key delivery and navigation-mode callbacks.
#include "StageFixture.h"

namespace stagetest {
namespace {

// Status line shown whenever a manual command (a key, a held key or a navigation-mode change)
// reaches the stage under the autopilot; the refusal tests below compare against it word for word.
constexpr const char* kDisabled = "Manual controls disabled. To enable, use M key";

// Flag words: 2 countdownActive, 4 progradeHold, 8 ignitionSequence,
// 16 mainBurn, 64 focusToPayload, 8192 showCountdown, 16384 manualControl.
std::string Flags(int word) { return "  STATEFLAGS " + std::to_string(word) + "\n"; }
// focusToPayload and showCountdown are set in every loaded stage, so the Ctrl+J and V cases below
// have a set flag to clear.
constexpr int kBase = 64 + 8192;
// The manualControl bit; added to a flag word, the stage loads already under manual control.
constexpr int kManual = 16384;

class Keyboard : public StageTest {
protected:
    // Holds the modifiers, presses the key and runs one step so the stage receives the press, then
    // releases the modifiers so they do not reach the next press.
    void Press(DWORD key, std::initializer_list<DWORD> held = {}) {
        for (DWORD h : held) world->setKeyHeld(h, true);
        world->pressKey(key);
        Step(1);
        for (DWORD h : held) world->setKeyHeld(h, false);
    }
};

// A press under a held Shift, or a Ctrl with any key but J, changes nothing and shows no status.
// Ctrl+J clears focusToPayload, V clears showCountdown, M enters manual control, and a plain J is
// refused under the autopilot.
TEST_F(Keyboard, ModifiersFilterThePresses) {
    struct Case {
        const char* label;
        DWORD key;
        std::vector<DWORD> held;
        bool manual, showCountdown, focusToPayload;
        const char* status;
    } const cases[] = {
        {"M", OAPI_KEY_M, {}, true, true, true, "Manual controls enabled. To return to autopilot, use M key"},
        {"Shift+M", OAPI_KEY_M, {OAPI_KEY_LSHIFT}, false, true, true, ""},
        {"right Shift+J", OAPI_KEY_J, {OAPI_KEY_RSHIFT}, false, true, true, ""},
        {"Ctrl+M", OAPI_KEY_M, {OAPI_KEY_LCONTROL}, false, true, true, ""},
        {"Ctrl+V", OAPI_KEY_V, {OAPI_KEY_RCONTROL}, false, true, true, ""},
        {"Ctrl+J",
         OAPI_KEY_J,
         {OAPI_KEY_RCONTROL},
         false,
         true,
         false,
         "Switch focus to payload after separation? NO!"},
        {"Shift+Ctrl+J", OAPI_KEY_J, {OAPI_KEY_LSHIFT, OAPI_KEY_LCONTROL}, false, true, true, ""},
        {"V", OAPI_KEY_V, {}, false, false, true, ""},
        {"J under the autopilot", OAPI_KEY_J, {}, false, true, true, kDisabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh host, so flags and status from the previous case cannot leak in.
        world.reset();
        UpperStage& st = Load(Stack(Flags(kBase)));
        for (DWORD h : c.held) world->setKeyHeld(h, true);
        world->pressKey(c.key);
        Step(1);
        EXPECT_EQ(st.Flag(UpperStage::manualControl), c.manual);
        EXPECT_EQ(st.Flag(UpperStage::showCountdown), c.showCountdown);
        EXPECT_EQ(st.Flag(UpperStage::focusToPayload), c.focusToPayload);
        EXPECT_EQ(Status(), c.status);
        // The BOZ stays attached in every case: none of these presses jettisons anything.
        EXPECT_TRUE(st.BozAttached());
    }
}

// Two Ctrl+J presses clear focusToPayload and then set it again, so the status reports YES. A key
// release is delivered, but it toggles nothing.
TEST_F(Keyboard, CtrlJTogglesBackAndReleasesAreIgnored) {
    UpperStage& st = Load(Stack(Flags(kBase)));
    Press(OAPI_KEY_J, {OAPI_KEY_LCONTROL});
    Press(OAPI_KEY_J, {OAPI_KEY_LCONTROL});
    EXPECT_TRUE(st.Flag(UpperStage::focusToPayload));
    EXPECT_EQ(Status(), "Switch focus to payload after separation? YES!");
    world->releaseKey(OAPI_KEY_M);
    Step(1);
    EXPECT_FALSE(st.Flag(UpperStage::manualControl));
}

// The B and P vessels always exist, but the stage holds as children only those named in its own
// block. So the case decides what J finds: the BOZ goes before the payload.
TEST_F(Keyboard, JettisonKeyUnderManualControl) {
    // The J table, in order: ignition sequence blocks, then the BOZ goes,
    // then the payload, then nothing is left.
    struct Case {
        const char* label;
        int flags;
        const char* ships;  // which children are named
        const char* status;
        bool bozAfter, payloadAfter;
    } const cases[] = {
        {"blocked in sequence", kBase + kManual + 8, "  BOZ B\n  PAYLOAD P\n",
         "Jetison operations blocked during ignition sequence!", true, true},
        {"BOZ first", kBase + kManual, "  BOZ B\n  PAYLOAD P\n", "", false, true},
        {"then payload", kBase + kManual, "  PAYLOAD P\n", "", false, false},
        {"nothing left", kBase + kManual, "", "Nothing more to jetison!", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(Ship("K", "Karvo", Flags(c.flags) + "  PRPLEVEL 0:1.0\n" + c.ships) + Ship("B", "Karvo/BOZ") +
                              Ship("P", "Karvo/Payload"));
        // Puts the clock well before the first event at -41 s, so the blocked case's step fires
        // nothing of the sequence.
        if (c.flags & 8) st.ignitionClock = -80.0;
        Press(OAPI_KEY_J);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(st.BozAttached(), c.bozAfter);
        EXPECT_EQ(st.PayloadAttached(), c.payloadAfter);
    }
}

// With countdownActive set, a held + is refused on every frame under the autopilot. Under manual
// control it starts the sequence once, clearing countdownActive. Frames while the key stays held
// leave the status alone.
TEST_F(Keyboard, HeldPlusStartsTheSequenceOnceUnderManualControl) {
    UpperStage& st = Load(Stack(Flags(kBase + 2) + "  NAVTIMES 500 0 0\n"));
    world->setKeyHeld(OAPI_KEY_ADD, true);
    Step(1);
    EXPECT_EQ(Status(), kDisabled);  // under the autopilot, every frame
    EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
    world->setKeyHeld(OAPI_KEY_ADD, false);

    Press(OAPI_KEY_M);
    world->setKeyHeld(OAPI_KEY_ADD, true);
    Step(1);
    EXPECT_EQ(Status(), "Main engine ingition sequence started!");
    EXPECT_TRUE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_FALSE(st.Flag(UpperStage::countdownActive));
    EXPECT_EQ(st.ignitionClock, -42.0);  // set after the frame's step: the sequence has not run yet
    st.ShowStatus("marker");
    Step(8);  // later frames do nothing: the sequence runs
    EXPECT_EQ(Status(), "marker");
    // Eight steps of 0.25 s take the clock from -42 to -40. The fourth step ends exactly on -41,
    // which is not strictly past it, so the ullage motors are lit in the fifth step (-41 to
    // -40.75).
    EXPECT_EQ(st.ignitionClock, -42.0 + 8 * 0.25);
    EXPECT_TRUE(st.Flag(UpperStage::ullageStarted));  // lit after 1 s
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.ullageGroup), 1.0);
}

// No BOZ is named in the stage's block, so the + key is refused under manual control even with
// propellant loaded.
TEST_F(Keyboard, PlusWithoutBozIsRefused) {
    UpperStage& st = Load(Ship("K", "Karvo", Flags(kBase + kManual) + "  PRPLEVEL 0:1.0\n"));
    world->setKeyHeld(OAPI_KEY_ADD, true);
    Step(1);
    EXPECT_EQ(Status(), "Can't ignite main engine without BOZ (ullage stage)!");
    EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
}

// A held minus cuts the main engine after the frame's step. Safing follows on the next step, and
// the engine stays off afterwards.
TEST_F(Keyboard, HeldMinusCutsTheBurnAndTheStageIsSafed) {
    // Main burn under manual control (all six event flags, 8064).
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(kBase + kManual + 16 + 4 + 8064) +
                                   "  PAYLOAD P\n  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n  NAVTIMES 59 3.25 300\n"
                                   "  NAVRADS 100 1e12 1e12\n") +
                          Ship("P", "Karvo/Payload"));
    Step(2);
    EXPECT_FALSE(st.Flag(UpperStage::missionComplete));
    world->setKeyHeld(OAPI_KEY_SUBTRACT, true);
    Step(1);  // the key, after the step, cuts the engine; the next step safes the stage
    EXPECT_FALSE(st.Flag(UpperStage::missionComplete));
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.0);
    Step(1);
    EXPECT_TRUE(st.Flag(UpperStage::missionComplete));
    EXPECT_EQ(Status(), "Mission compelte! Karvo is safed.");
    // Three more steps keep the main group at zero: the safed stage does not relight.
    Step(3);
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.0);
}

// Under the autopilot the minus key is refused, and the main group keeps the full level loaded
// from THLEVEL.
TEST_F(Keyboard, MinusUnderTheAutopilotIsRefused) {
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(kBase + 16 + 4 + 8064) + "  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n"
                                                              "  NAVTIMES 59 3.25 300\n  NAVRADS 100 1e12 1e12\n"));
    world->setKeyHeld(OAPI_KEY_SUBTRACT, true);
    Step(1);
    EXPECT_EQ(Status(), kDisabled);
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 1.0);
}

// --- Control modes ----------------------------------------------------------------

TEST_F(Keyboard, ToggleRefusals) {
    // The toggle is refused during the pre-burn sequence, and leaving manual control without a BOZ
    // is refused while the engine is off. With the engine running the autopilot is accepted, so
    // manualAfter is false and the status is the ordinary disabled line.
    struct Case {
        const char* label;
        std::string ships;
        const char* status;
        bool manualAfter;
    } const cases[] = {
        {"during the sequence", Stack(Flags(kBase + 8) + "  NAVTIMES 59 -50 0\n"),
         "Manual/Autopilot controls can't be toggled during the pre-burn sequence!", false},
        {"autopilot without BOZ, engine off", Ship("K", "Karvo", Flags(kBase + kManual)),
         "Autopilot can't be engaged without BOZ (ullage stage)!", true},
        {"autopilot without BOZ, engine on",
         Ship("K", "Karvo", Flags(kBase + kManual) + "  PRPLEVEL 0:1.0\n  THLEVEL 0:0.5 1:0.5 2:0.5\n"), kDisabled,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(c.ships);
        Press(OAPI_KEY_M);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(st.Flag(UpperStage::manualControl), c.manualAfter);
    }
}

// The debug buffer is pre-filled with "x" so that the empty line after the press shows it was
// cleared.
TEST_F(Keyboard, ManualAndBackBeforeTheMarkLeavesNoSetsAndNoHold) {
    UpperStage& st = Load(Stack(Flags(kBase + 2) + "  NAVTIMES 500 0 0\n"));
    world->debugBuffer()[0] = 'x';
    world->debugBuffer()[1] = '\0';
    Press(OAPI_KEY_M);
    EXPECT_EQ(world->debugLine(), "");  // cleared on entering manual control
    EXPECT_NE(st.ullageGroup, nullptr);
    EXPECT_NE(st.largeAttitudeGroups[5], nullptr);
    const std::size_t thrusters = V("K").thrusters.size();
    // The 3 thrusters that remain after the sets go (checked below) plus 2 + 2 * 8 = 18 made on
    // entering manual control give 21 in all.
    EXPECT_EQ(thrusters, 3u + 2u + 2u * (2 + 2 + 1 + 1 + 1 + 1));

    st.ActivateNavmode(1);  // the pilot may use modes under manual control
    EXPECT_TRUE(st.GetNavmodeState(1));
    // Back to the autopilot: the sets made for manual control are deleted before the sequence
    // mark.
    Press(OAPI_KEY_M);
    // Sets gone (the ullage motors with them), other modes off, and the prograde
    // hold asked for is switched off again by the policing (progradeHold clear).
    EXPECT_EQ(st.ullageGroup, nullptr);
    EXPECT_EQ(st.smallAttitudeGroups[0], nullptr);
    EXPECT_EQ(V("K").thrusters.size(), 3u);
    EXPECT_FALSE(st.GetNavmodeState(1));
    EXPECT_FALSE(st.GetNavmodeState(3));
    EXPECT_EQ(Status(), kDisabled);
}

// --- Navigation-mode policing -----------------------------------------------------

TEST_F(Keyboard, PolicingKeepsOnlyTheProgradeHold) {
    // Under the autopilot any change the pilot makes is undone. With the hold set, prograde (mode
    // 3) is restored and mode 1 is switched off. With the hold clear, no mode stays on. Each undo
    // shows the disabled line.
    struct Case {
        const char* label;
        int flags;
        int mode;
        bool on;  // the pilot switches the mode on (else off)
        bool mode1After, mode3After;
        const char* status;
    } const cases[] = {
        {"hold set, pilot turns prograde off", kBase + 4, 3, false, false, true, kDisabled},
        {"hold set, pilot displaces it", kBase + 4, 1, true, false, true, kDisabled},
        {"hold clear, pilot turns a mode on", kBase, 1, true, false, false, kDisabled},
        {"manual, anything goes", kBase + 4 + kManual, 1, true, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(Stack(Flags(c.flags)));
        // The mode change goes through the host's navigation-mode callbacks, so the policing acts
        // at once; no step runs before the checks.
        if (c.on)
            st.ActivateNavmode(c.mode);
        else
            st.DeactivateNavmode(c.mode);
        EXPECT_EQ(st.GetNavmodeState(1), c.mode1After);
        EXPECT_EQ(st.GetNavmodeState(3), c.mode3After);
        EXPECT_EQ(Status(), c.status);
    }
}

}  // namespace
}  // namespace stagetest
