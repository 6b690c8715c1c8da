// Messages other add-ons send the stage through clbkGeneric: the mission
// flags (karvo/StageMessages.h).
#include <cstdint>

#include "UpperStage.h"
#include "karvo/StageMessages.h"

int UpperStage::PackedFlags() const {
    int packed = 0;
    for (int n = 0; n < flagCount; ++n) {
        if (stateFlags[n] != 0) packed |= 1 << n;
    }
    return packed;
}

int UpperStage::clbkGeneric(int msgid, int prm, void* context) {
    if (msgid != VMSG_USER + karvo::kStageFlagsMessage || prm != karvo::kStageFlagsMessage || context == nullptr)
        return 0;
    *static_cast<std::uint32_t*>(context) = static_cast<std::uint32_t>(PackedFlags());
    return 1;
}
