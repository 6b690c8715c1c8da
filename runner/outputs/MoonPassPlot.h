// The Moon pass drawn: moon_pass.png.
#pragma once

#include <string>

#include "observation/MoonPass.h"

namespace karvo::runner {

// moon_pass.png: the encounter in a Moon-centred view and the whole flight
// with the Moon where it was at each moment, both in the Moon's orbital
// plane. Returns the path written, or "" when there was no pass to draw.
// Throws std::runtime_error if the file cannot be written.
std::string writeMoonPassPlot(const std::string& dir, const MoonPassTracker& pass, double earthRadius);

}  // namespace karvo::runner
