// What the Karvo stage answers through the vessel's generic message callback
// (VESSEL2::clbkGeneric), so that another add-on can follow its mission
// without the stage's class and without having it write its scenario block:
//
//   std::uint32_t flags = 0;
//   if (vessel2->clbkGeneric(VMSG_USER + karvo::kStageFlagsMessage, karvo::kStageFlagsMessage, &flags) == 1) ...
//
// The stage then has written its mission flags as they stand, packed as its
// scenario line STATEFLAGS packs them (bit n is flag n), and answers 1. Any
// other message, or this one with another prm or no context, it answers 0
// and leaves the context alone. Standard library only.
#pragma once

#include <cstdint>

namespace karvo {

// Added to the simulator's VMSG_USER. Also the prm that goes with it: a
// second key, so that an add-on reusing the identifier for a message of its
// own is not answered.
inline constexpr int kStageFlagsMessage = 0x4B46;

}  // namespace karvo
