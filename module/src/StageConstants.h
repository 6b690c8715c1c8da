// Fixed numbers of the stage shared by several of its source files; those
// that tools outside the module reckon with too are in karvo/StageFigures.h.
#pragma once

#include "karvo/StageFigures.h"

namespace karvo {

inline constexpr double kPi = 3.14159265358979;
inline constexpr double kDegToRad = kPi / 180.0;

// The masses, the main engine and the plan's figures: karvo/StageFigures.h.
inline constexpr double kSeparationSpeed = 0.1;  // m/s, both children

// Centre-of-gravity shift along +z made at creation; vessel-frame positions
// given after it are design positions minus this value.
inline constexpr double kCgShift = 2.21;  // m

inline constexpr double kRefPressure = 101400.0;  // Pa, reference pressure of every thruster

// Type values of the stage's two user-defined thruster groups. User groups
// are told apart by their type value (64 + slot), so each needs its own.
inline constexpr int kMainGroupType = 64;    // main engine and verniers
inline constexpr int kUllageGroupType = 65;  // the BOZ's ullage motors

// Navigation-mode numbers as the host numbers them.
inline constexpr int kNavKillRot = 1;
inline constexpr int kNavPrograde = 3;

// The one refusal the pilot sees whenever a command needs manual control.
inline constexpr const char* kManualDisabled = "Manual controls disabled. To enable, use M key";

// Length of the host's debug line, terminating zero included.
inline constexpr int kDebugLineSize = 256;

}  // namespace karvo
