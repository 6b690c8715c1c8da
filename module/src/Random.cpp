// Linear congruential generator with the classic 32-bit constants; bits 16..30
// of the state give the 15-bit output, which is uniform over 0..32767.
#include "Random.h"

#include <cstdint>

namespace karvo {
namespace {

std::uint32_t randomState = 1;

}  // namespace

void SeedRandom(unsigned int seed) { randomState = static_cast<std::uint32_t>(seed); }

int NextRandom() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

}  // namespace karvo

double RandomInRange(double a, double b) {
    return a + b * static_cast<double>(karvo::NextRandom()) / static_cast<double>(karvo::kRandomMax);
}
