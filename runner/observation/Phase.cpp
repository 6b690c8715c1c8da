/*
 * Maps each Phase to its lower-case name and back.
 */
#include "observation/Phase.h"

#include "karvohost/Text.h"

namespace karvo::runner {

namespace {

// Indexed by the enum's value, so this order must match the enum's.
constexpr const char* kPhaseNames[] = {"carrier", "free", "countdown", "ignition", "burn", "complete"};

}  // namespace

const char* phaseName(Phase p) { return kPhaseNames[static_cast<int>(p)]; }

std::optional<Phase> phaseFromName(std::string_view name) {
    const std::string n = host::text::lower(name);
    // Compared lower-cased against all six names.
    for (int i = 0; i < 6; ++i)
        if (n == kPhaseNames[i]) return static_cast<Phase>(i);
    return std::nullopt;
}

}  // namespace karvo::runner
