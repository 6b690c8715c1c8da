// What the runner knows about the stage at one moment. It reads the stage
// only through the host: the vessel record (state vectors, orientation,
// thrusters, tanks), the vessel interface (bank angle) and the stage's own
// scenario block, which it writes into memory through clbkSaveState. The
// block carries the mission flags (STATEFLAGS) and the plan (NAVTIMES,
// NAVRADS), so the runner needs nothing of the module's class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvohost/Math.h"
#include "karvohost/ScenarioFile.h"
#include "observation/Phase.h"

namespace karvo::host {
class World;
class Vessel;
struct Thruster;
}  // namespace karvo::host

namespace karvo::runner {

// Bits of the stage's STATEFLAGS line.
namespace flag {
inline constexpr int planPending = 0;
inline constexpr int countdownActive = 1;
inline constexpr int progradeHold = 2;
inline constexpr int ignitionSequence = 3;
inline constexpr int mainBurn = 4;
inline constexpr int missionComplete = 5;
inline constexpr int focusToPayload = 6;
inline constexpr int ullageJettisoned = 10;
inline constexpr int mainAt100 = 11;
inline constexpr int showCountdown = 13;
inline constexpr int manualControl = 14;
}  // namespace flag

// The stage's own keys of its scenario block.
struct StageBlock {
    std::uint32_t stateFlags = 0;
    bool hasStateFlags = false;
    // NAVTIMES: s; NAVRADS: s, m, m. All 0 when the lines are absent (the
    // stage writes them only once one of the six is non-zero).
    double timeToIgnition = 0.0, ignitionClock = 0.0, timeToCutoff = 0.0;
    double burnDuration = 0.0, cutoffApoapsis = 0.0, throttleDownApoapsis = 0.0;
    bool molniyaTarget = false;  // TARGET MOLNIYA (written only while the plan is pending)
    std::string boz, payload;

    bool flag(int bit) const { return (stateFlags >> bit) & 1u; }
};

// Parses the stage's block (lines as written: "  KEY value"). Keys are
// matched on their first characters without regard to case, as the stage
// reads them; unknown lines are skipped.
StageBlock parseStageBlock(const std::vector<std::string>& lines);
// The same from the items of a writer made with Content::OwnItems.
StageBlock parseStageItems(const host::ScenarioWriter& items);
// Only the STATEFLAGS item of such a writer (nullopt without one).
std::optional<std::uint32_t> stateFlagsOf(const host::ScenarioWriter& items);

// Phase from the flags and whether a carrier holds the stage.
Phase phaseOf(const StageBlock& block, bool onCarrier);

// Attitude of the stage against its prograde reference, as the stage's
// autopilot defines it (degrees): pitch/yaw error = -asin of the y/x component
// of the unit Earth-relative velocity in the vessel frame; bank error = bank
// - 90, moved into [-180, 180).
struct AttitudeErrors {
    double pitch = 0.0, yaw = 0.0, bank = 0.0;
};
AttitudeErrors progradeErrors(const host::Mat3& R, const host::Vec3& velRelEarth, double bankRad);

// Deflections (degrees) read back from thrust directions: the main engine's
// direction is (sin b cos a, sin a cos b, cos a cos b) for pitch a and yaw
// b, so a = atan2(y, z) and b = atan2(x, z); the vernier at +x points along
// (0, sin c, cos c) for the bank tilt c.
struct Deflections {
    double pitch = 0.0, yaw = 0.0, bank = 0.0;
};
Deflections deflectionsFrom(const host::Vec3& mainDir, const host::Vec3& vernierPlusXDir);
// One of them: atan2(y, z) in degrees.
double deflectionDeg(double y, double z);

// Orbit about the Earth; the angles in the frame of the Earth's equator and
// equinox of the date (the simulator's equatorial frame, GetElements frame 1).
struct Orbit {
    double periapsis = 0.0, apoapsis = 0.0;  // distances, m (apoapsis < 0 or inf for open orbits)
    double eccentricity = 0.0;
    double semiMajorAxis = 0.0;        // m
    double inclination = 0.0;          // deg
    double argumentOfPeriapsis = 0.0;  // deg, [0, 360)
    double ascendingNode = 0.0;        // deg, [0, 360)
    double period = 0.0;               // s (0 for open orbits)
    double timeToApoapsis = 0.0;       // s
};

struct StageSample {
    double t = 0.0;   // simulated time, s
    double dt = 0.0;  // length of the frame that ended at t, s
    Phase phase = Phase::Carrier;
    // The flags are this frame's. The numbers and names are read on the
    // frames where the flags change (the plan, the countdown's start), and
    // between such frames stay as then read: the timers count on inside the
    // stage. StageProbe::readBlock() reads them all as they stand.
    StageBlock block;
    bool onCarrier = false;
    host::Vec3 pos = host::Vec3::Zero();               // relative to the Earth, global frame, m
    host::Vec3 vel = host::Vec3::Zero();               // m/s
    double radius = 0.0, altitude = 0.0, speed = 0.0;  // m, m, m/s
    double radialSpeed = 0.0;                          // m/s, + outward
    double apoapsis = 0.0, periapsis = 0.0;            // distances, m
    double mass = 0.0;                                 // kg, as the host counts it
    double mainPropellant = 0.0;                       // kg
    double mainLevel = 0.0;                            // main group level 0..1
    double mainIsp = 0.0;                              // m/s, vacuum
    double mainFullFlow = 0.0;                         // kg/s, the main group's flow at full level
    Deflections deflection;
    AttitudeErrors error;
    double bank = 0.0;  // deg
    double timeAcceleration = 1.0;
    host::Vec3 moonPos = host::Vec3::Zero();  // relative to the Earth, m
    host::Vec3 moonVel = host::Vec3::Zero();  // relative to the Earth, m/s
    double moonDistance = 0.0;                // stage to the Moon's centre, m
    // Whether the deflections and the orbit's shape (apoapsis, periapsis)
    // were read (StageProbe::addDetails), and the attitude angles (error,
    // bank; addDetails, or addAngles for them alone): only the frames that
    // use them read them; otherwise they stay 0.
    bool detailed = false;
    bool hasAngles = false;
    // What the deflections are read from, as they stood at the sample.
    bool hasMainGroup = false;
    host::Vec3 mainDir = host::Vec3::UnitZ(), vernierDir = host::Vec3::UnitZ();

    // Which of its probe's readings of the block `block` holds (sampleInto
    // copies the block only into a sample that holds another).
    std::uint64_t blockReading_ = 0;
    const class StageProbe* blockProbe_ = nullptr;
};

// Finds the stage in a world and samples it.
class StageProbe {
public:
    // The stage: the vessel named `name` if given, else the first vessel of
    // class Karvo. Throws std::runtime_error if there is none (the message
    // names no option: the command that asked adds its own hint).
    StageProbe(host::World& world, const std::string& name = "");

    host::Vessel& stage() const;
    const std::string& stageName() const { return name_; }

    // The stage as it stands after the last frame; with detailed, its
    // angles and orbit shape too.
    StageSample sample(bool detailed = true) const;
    // The same into a sample kept from frame to frame (as sample(false)):
    // every field is written, and the block's names only when they were read
    // anew, so `block` of such a sample is not to be changed by hand.
    void sampleInto(StageSample& s) const;
    // Reads the deflections, the attitude angles and the orbit's shape into
    // a sample of this frame (taken since the world last stepped); nothing
    // if it has them.
    void addDetails(StageSample& s) const;
    // Only the attitude errors and the bank (what the main burn's attitude
    // record reads; it takes the deflections' maxima from the directions).
    void addAngles(StageSample& s) const;
    // The whole block as it stands now.
    StageBlock readBlock() const;
    Orbit orbit() const;  // equatorial frame
    // The stage's saved block as it stands (the lines of clbkSaveState).
    std::vector<std::string> savedBlock() const;

private:
    host::World& world_;
    std::string name_;
    mutable host::ScenarioWriter items_{host::ScenarioWriter::Content::OwnItems};  // reused every frame
    // The stage's flags as it answers them through its generic callback
    // (karvo/StageMessages.h); nullopt if it does not answer, and then from
    // its written block.
    std::optional<std::uint32_t> askFlags(host::Vessel& v) const;
    mutable std::optional<StageBlock> lastBlock_;  // as read when the flags last changed
    mutable bool answers_ = true;                  // the stage answered the flags message so far
    mutable std::uint64_t blockReadings_ = 0;      // how many times lastBlock_ was read
    mutable host::Vessel* found_ = nullptr;        // the stage, while the world's vessel list stands
    mutable std::uint64_t foundAt_ = 0;
};

// Orbit from a state relative to the Earth (global frame), mu = G M_earth;
// angles in the Earth's equatorial frame of the date mjd.
Orbit orbitFromState(const host::Vec3& r, const host::Vec3& v, double mu, double mjd);

}  // namespace karvo::runner
