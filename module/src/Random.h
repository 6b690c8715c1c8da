// The module's pseudo-random numbers: one 15-bit generator shared by every
// stage of the module, reseeded each time a stage object is created.
#pragma once

namespace karvo {

inline constexpr int kRandomMax = 32767;

// Restarts the sequence; ovcInit passes the calendar time in seconds.
void SeedRandom(unsigned int seed);

// Next value of the generator, uniform over 0..32767.
int NextRandom();

}  // namespace karvo

// a + b * r / 32767 with r the next generator value: a number in [a, a + b].
double RandomInRange(double a, double b);
