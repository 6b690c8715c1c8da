// The Karvo upper stage: one vessel object per stage in the simulation. It
// holds the whole mission state; every handle it holds belongs to the host.
// Vessel-frame positions are after the centre-of-gravity shift of 2.21 m
// along +z made at creation.
#pragma once

#include <memory>

#include "Orbitersdk.h"
#include "ExactText.h"

class UpperStage : public VESSEL2 {
public:
    // Indices into stateFlags; index n is bit n of the scenario's STATEFLAGS.
    enum Flag : int {
        planPending = 0,
        countdownActive = 1,
        progradeHold = 2,
        ignitionSequence = 3,
        mainBurn = 4,
        missionComplete = 5,
        focusToPayload = 6,
        ullageStarted = 7,
        mainAt10 = 8,
        mainAt75 = 9,
        ullageJettisoned = 10,
        mainAt100 = 11,
        ullagePushed = 12,
        showCountdown = 13,
        manualControl = 14,
        spareFlag = 15,
        flagCount = 16
    };

    static constexpr int nameBufferSize = 256;  // including the terminating zero
    static constexpr int attitudeSetThrusters = 8;  // thrusters of one attitude set

    UpperStage(OBJHANDLE hVessel, int flightModel);

    // Host callbacks.
    void clbkSetClassCaps(FILEHANDLE cfg) override;
    void clbkSaveState(FILEHANDLE scn) override;
    void clbkLoadStateEx(FILEHANDLE scn, void* status) override;
    void clbkPostCreation() override;
    void clbkPreStep(double simt, double simdt, double mjd) override;
    void clbkPostStep(double simt, double simdt, double mjd) override;
    void clbkVisualCreated(VISHANDLE vis, int refcount) override;
    void clbkVisualDestroyed(VISHANDLE vis, int refcount) override;
    void clbkNavMode(int mode, bool active) override;
    int clbkConsumeDirectKey(char* kstate) override;
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override;
    bool clbkLoadGenericCockpit() override;
    // Answers the flags message of karvo/StageMessages.h.
    int clbkGeneric(int msgid, int prm, void* context) override;

    // Status line and camera.
    void ShowStatus(const char* text);
    void ExpireStatus();
    // Shows a countdown on the debug line: format takes the seconds as %.0f.
    void ShowCountdown(const char* format, double seconds);
    void SetCameraView(int index);
    void NextCameraView();

    // Stack assembly, separation and jettison.
    void AttachBoz();
    void AttachPayload();
    void JettisonBoz();
    void SeparatePayload();
    bool BozAttached() const;
    bool PayloadAttached() const;
    bool RidingOnCarrier() const;

    // Thruster sets that exist only around the burn.
    void CreateUllageMotors();
    void CreateSmallAttitudeThrusters();
    void CreateLargeAttitudeThrusters();
    void DeleteSmallAttitudeGroups();
    void DeleteLargeAttitudeGroups();
    void DeleteUllageGroup();
    void CreateAttitudeSet(int which);  // 0 small, 1 large
    void DeleteAttitudeSet(int which);
    void RebuildAttitudeGroup(int g);
    void CreateSetsForLoadedPhase();

    // Sequencing and crew commands.
    void RunIgnitionSequence(double dt);
    void ToggleControlMode();
    void EnterManualControl();
    void EnterAutopilot();
    void ReadManualInput();
    bool HasFocus() const;

    // Attitude control.
    void AttitudeControl(double dt);
    // While the ignition sequence or the main burn runs: lowers a time
    // acceleration whose steps would be too long for steady steering.
    void LimitTimeAcceleration(double simdt);
    // Sets the main engine's and the verniers' thrust directions from the
    // current deflections.
    void PointEngines();
    // Creates the three nozzle animations (pitch, yaw, bank) on the stage's
    // mesh; TurnNozzles sets them from the current deflections.
    void DefineNozzleAnimations();
    void TurnNozzles();
    void ComputeAttitudeError(int mode);
    void ToVesselFrame(VECTOR3 v, VECTOR3& result) const;

    // Burn planning.
    void PlanBurn();
    double TimeToMolniyaPoint() const;
    double EstimateBurnDuration() const;
    double SolveLunarTransfer(bool followingNode = false);

    bool Flag(int index) const { return stateFlags[index] != 0; }
    // The flags as one word, bit n flag n (STATEFLAGS).
    int PackedFlags() const;
    // The burn plan is made in the first step after the release, so a stage
    // whose plan is no longer pending comes from a scenario saved in flight:
    // its position already includes the centre-of-gravity shift and its BOZ
    // tanks hold what was saved. A fresh stack still has its plan pending.
    bool ResumedInFlight() const { return !Flag(planPending); }
    void SetFlag(int index, bool value) { stateFlags[index] = value ? 1 : 0; }

    // --- State, in declaration order ---------------------------------------
    UINT meshIndex;
    VISHANDLE visualHandle;
    int cameraView;
    int targetMoon;
    char ullageName[nameBufferSize];
    double bozMass;  // kg
    ATTACHMENTHANDLE bozAttachment;
    OBJHANDLE jettisonedBoz;
    char payloadName[nameBufferSize];
    double payloadMass;  // kg
    ATTACHMENTHANDLE payloadAttachment;
    VECTOR3 payloadAttachPos;  // payload frame, m
    VECTOR3 payloadAttachDir;  // payload frame, unit
    VECTOR3 payloadAttachRot;  // payload frame, unit
    unsigned char stateFlags[flagCount];
    double timeToIgnition;                  // s
    double ignitionClock;                   // s, relative to the BOZ jettison
    double timeToCutoff;                    // s
    double burnDuration;                    // s
    double cutoffApoapsis;                  // m
    double throttleDownApoapsis;            // m
    THRUSTER_HANDLE mainGroupThrusters[3];  // main engine, vernier +x, vernier -x
    THGROUP_HANDLE mainGroup;
    PROPELLANT_HANDLE mainTank;
    PROPELLANT_HANDLE ullageTank;
    THGROUP_HANDLE ullageGroup;
    // The two motors of ullageGroup while it stands, deleted when it goes.
    THRUSTER_HANDLE ullageMotors[2] = {nullptr, nullptr};
    PROPELLANT_HANDLE attitudeTank;
    double attitudeError[3];  // deg: pitch, yaw, bank
    double deflection[3];     // deg: main-engine pitch, main-engine yaw, vernier bank tilt
    int pitchCommand;
    int yawCommand;
    int bankCommand;
    // Set by clbkPreStep when it has steered for the coming step (a long
    // one); clbkPostStep then leaves the deflections as they are.
    bool steeredBeforeStep = false;
    // Order: bank left, bank right, yaw left, yaw right, pitch up, pitch down.
    THGROUP_HANDLE smallAttitudeGroups[6];
    THGROUP_HANDLE largeAttitudeGroups[6];
    // Thrusters of each attitude set while it is present (null otherwise),
    // group after group in the order above: bank left A, B; bank right A, B;
    // yaw left; yaw right; pitch up; pitch down. The two sets share the six
    // rotation groups, so both arrays of group handles hold the same handles.
    THRUSTER_HANDLE smallAttitudeThrusters[attitudeSetThrusters];
    THRUSTER_HANDLE largeAttitudeThrusters[attitudeSetThrusters];
    NOTEHANDLE statusNote;
    double statusTime;  // host system time, s
    bool statusShown;
    // The texts of the numbers last saved: NAVTIMES, NAVRADS, GIMBAL.
    karvo::ExactTextMemo savedText[9];
    // The countdown last put on the debug line (format null: none).
    const char* countdownFormat = nullptr;
    double countdownShown = 0.0;
    char countdownText[64] = {};
    // Nozzle animations by axis (pitch, yaw, bank) and the transforms they
    // were given, which the simulator keeps by pointer (and may adjust) for
    // the vessel's lifetime: yaw gimbal, main nozzle pitch, vernier +x, -x.
    UINT nozzleAnimation[3] = {};
    std::unique_ptr<MGROUP_ROTATE> nozzleTurns[4];
    // Whether attitudeError already holds this post-step's errors: the hold
    // (kNavPrograde or 4) they were worked out for, stepErrorsNone while the
    // memo is open but empty, stepErrorsClosed outside the span in which
    // both steering runs of one post-step happen (see StepErrorsScope in
    // FlightSequencer.cpp). The host shows one state throughout that span, so
    // the second run of a step under manual control reuses the first's errors.
    static constexpr int stepErrorsClosed = -1;
    static constexpr int stepErrorsNone = 0;
    int stepErrorsMode = stepErrorsClosed;
};
