// Dispersion files of campaigns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "studies/CampaignDispersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // Whatever reads also draws: the sizes it accepts must give finite draws.
        const auto spec = karvo::runner::campaign::parseDispersions(text, "fuzz.disp");
        (void)karvo::runner::campaign::drawDispersion(spec, size);
    } catch (const karvo::runner::campaign::DispersionError&) {
    }
    return 0;
}
