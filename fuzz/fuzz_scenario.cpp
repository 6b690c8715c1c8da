// Scenario files: parsed, then loaded into a fresh world with the shipped
// vessel classes (the module's own block parsing included). Refusals are
// ScenarioError, ConfigError or ModuleError; anything else is a fault.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvohost/ClassConfig.h"
#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/World.h"

// The module libraries carry coverage counters; each world unloads them when
// it goes, which would pull them from under the fuzzer. Held open once here
// (and never unloaded), every world's dlopen finds them loaded.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dlopen(KARVO_FUZZ_ADDON_DIR "/Modules/libKarvo.so", RTLD_NOW | RTLD_NODELETE);
    dlopen(KARVO_FUZZ_ADDON_DIR "/Modules/libKarvoCarrier.so", RTLD_NOW | RTLD_NODELETE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace karvo::host;
    WorldOptions options;
    options.addonRoot = KARVO_FUZZ_ADDON_DIR;
    World world(options);
    try {
        loadScenarioText(world, text, "fuzz.scn");
        // A few frames: what was loaded must also fly without a fault.
        for (int i = 0; i < 3; ++i) world.step();
        (void)saveScenarioText(world);
    } catch (const ScenarioError&) {
    } catch (const ConfigError&) {
    } catch (const ModuleError&) {
    }
    return 0;
}
