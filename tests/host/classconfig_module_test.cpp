// Class configuration files and module loading.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/ModuleRegistry.h"

namespace {

using karvo::test::TempAddon;
using karvo::test::TestWorld;
namespace host = karvo::host;

// Item keys are matched without regard to case ("Mass" finds MASS), and text after ';' is dropped
// from a value, so "20000       ; kg" reads as "20000". In an attachment line the leading C gives
// toParent false and P gives true, then come position, direction and a second vector, then the id:
// "C 0 3 0   0 1 0 ..." has dir (0, 1, 0).
TEST(ClassConfig, ItemsAndAttachmentBlock) {
    const auto cfg = host::parseClassConfig(R"(; a carrier
ClassName = Carrier
MASS = 20000       ; kg
inertia = 12 12 6
EnableFocus = false

BEGIN_ATTACHMENT
C 0 3 0   0 1 0   0 0 1   KARVO
P 1 2 3   0 0 -1  1 0 0   UP
END_ATTACHMENT
)",
                                            "Carrier.cfg");
    EXPECT_EQ(cfg.get("Mass").value_or(""), "20000");
    EXPECT_EQ(cfg.get("INERTIA").value_or(""), "12 12 6");
    EXPECT_FALSE(cfg.get("Module").has_value());
    ASSERT_EQ(cfg.attachments.size(), 2u);
    EXPECT_FALSE(cfg.attachments[0].toParent);
    EXPECT_EQ(cfg.attachments[0].dir, host::Vec3(0, 1, 0));
    EXPECT_EQ(cfg.attachments[1].id, "UP");
    EXPECT_TRUE(cfg.attachments[1].toParent);
    EXPECT_EQ(cfg.attachments[1].pos, host::Vec3(1, 2, 3));
}

TEST(ClassConfig, MalformedFilesNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"Mass 20\n", "X.cfg:1: expected 'key = value'"},
        {"Mass = 1\nBEGIN_ATTACHMENT\nC 0 0 0 0 0 1 1 0 0\nEND_ATTACHMENT\n",
         "X.cfg:3: an attachment line needs P or C, nine numbers and an id"},
        {"BEGIN_ATTACHMENT\nC 0 0 0 0 0 1 1 0 zero ID\nEND_ATTACHMENT\n", "X.cfg:2: malformed number 'zero'"},
        {"\nBEGIN_ATTACHMENT\n", "X.cfg:2: BEGIN_ATTACHMENT has no END_ATTACHMENT"},
    };
    // ADD_FAILURE rather than FAIL, so the cases after a missing error still run.
    for (const auto& [text, message] : cases) {
        try {
            host::parseClassConfig(text, "X.cfg");
            ADD_FAILURE() << "no error for: " << message;
        } catch (const host::ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// With no Module item, mass, size, inertia, cross sections, focus flag and attachments all come
// from the file.
TEST(ClassConfig, VesselWithoutModuleTakesItsDefinitionFromTheFile) {
    TempAddon addon;
    addon.write("Config/Vessels/crate.cfg",
                "Mass = 250\nSize = 1.5\nInertia = 0.5 0.6 0.7\nCrossSections = 1 2 3\nEnableFocus = false\n"
                "BEGIN_ATTACHMENT\nP 0 0 -1  0 0 -1  1 0 0  TOSTAGE\nEND_ATTACHMENT\n");
    TestWorld tw(addon.root());
    // The scenario names class Crate and the file is crate.cfg, so the file name is matched
    // without regard to case.
    tw.load("BEGIN_SHIPS\nBox:Crate\n  RPOS 7000000 0 0\nEND\nEND_SHIPS\n");  // class name in other case
    host::Vessel& box = tw.vessel("Box");
    EXPECT_EQ(box.module, nullptr);
    EXPECT_DOUBLE_EQ(box.emptyMass, 250.0);
    EXPECT_DOUBLE_EQ(box.size, 1.5);
    EXPECT_EQ(box.pmi, host::Vec3(0.5, 0.6, 0.7));
    EXPECT_EQ(box.crossSections, host::Vec3(1, 2, 3));
    EXPECT_FALSE(box.enableFocus);
    // The scenario's only vessel refuses the focus, so no vessel has it.
    EXPECT_EQ(tw->focus(), nullptr) << "no vessel accepts the focus";
    ASSERT_EQ(box.iface->AttachmentCount(true), 1u);
    EXPECT_STREQ(box.iface->GetAttachmentId(box.iface->GetAttachmentHandle(true, 0)), "TOSTAGE");

    addon.write("Config/Vessels/Heavy.cfg", "Mass = heavy\n");
    try {
        tw.load("BEGIN_SHIPS\nH:Heavy\nEND\nEND_SHIPS\n", "h.scn");
        FAIL();
    } catch (const host::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "h.scn:2: class 'Heavy': " + (addon.root() / "Config/Vessels/Heavy.cfg").string() +
                      ":1: Mass needs a number");
    }
}

// Both vessels of class Karvo share one loaded module, but each gets its own interface object.
TEST(ModuleLoading, RealModuleLoadedOncePerWorld) {
    TestWorld tw;
    const std::string karvo = "  STATUS Orbiting Earth\n  RPOS 6771000 0 0\n  RVEL 0 0 7672.5\n";
    tw.load("BEGIN_SHIPS\nK1:Karvo\n" + karvo + "END\nK2:Karvo\n" + karvo + "END\nEND_SHIPS\n");
    host::Vessel& k1 = tw.vessel("K1");
    host::Vessel& k2 = tw.vessel("K2");
    ASSERT_NE(k1.module, nullptr);
    EXPECT_EQ(k1.module, k2.module);
    EXPECT_EQ(&tw->modules().load("karvo"), k1.module) << "names without regard to case";
    EXPECT_NE(k1.iface, k2.iface);
    EXPECT_EQ(k1.iface->GetHandle(), k1.handle());
}

// There are three ways to fail. No library exists for Ghost, so both candidate names are listed.
// Hollow is a valid library without ovcInit. Broken.so is plain text, so loading it fails.
TEST(ModuleLoading, MissingLibraryOrEntryPointIsAClearError) {
    TempAddon addon;
    addon.write("Config/Vessels/Ghost.cfg", "Module = Ghost\n");
    addon.write("Config/Vessels/Hollow.cfg", "Module = Hollow\n");
    addon.write("Modules/Broken.so", "not a shared library\n");
    addon.write("Config/Vessels/Broken.cfg", "Module = Broken\n");
    // A real library without the entry points: the host library itself.
    Dl_info info{};
    // dladdr finds the file that holds oapiGetSimTime, the host library, which gives the Hollow
    // case a real library to load.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&oapiGetSimTime), &info), 0);
    std::filesystem::copy_file(std::filesystem::absolute(info.dli_fname), addon.root() / "Modules/libHollow.so");
    TestWorld tw(addon.root());
    const std::string modules = (addon.root() / "Modules").string();
    const std::string classes = (addon.root() / "Config/Vessels").string();
    struct Case {
        const char* cls;
        std::string starts;
        bool reasonFollows;  // dlerror()'s text after the prefix
    };
    const Case cases[] = {
        {"Ghost",
         "x.scn:2: class 'Ghost': " + classes + "/Ghost.cfg:1: module 'Ghost' not found: looked for " + modules +
             "/libGhost.so and " + modules + "/Ghost.so",
         false},
        {"Hollow",
         "x.scn:2: class 'Hollow': " + classes + "/Hollow.cfg:1: module 'Hollow' (" + modules +
             "/libHollow.so) has no entry point ovcInit: ",
         true},
        {"Broken",
         "x.scn:2: class 'Broken': " + classes + "/Broken.cfg:1: module 'Broken': cannot load " + modules +
             "/Broken.so: ",
         true},
    };
    for (const auto& k : cases) {
        try {
            tw.load(std::string("BEGIN_SHIPS\nV:") + k.cls + "\nEND\nEND_SHIPS\n", "x.scn");
            ADD_FAILURE() << k.cls;
        } catch (const host::ScenarioError& e) {
            const std::string what = e.what();
            // Only the prefix is compared, because the dlerror() text that may follow depends on
            // the platform.
            EXPECT_EQ(what.substr(0, k.starts.size()), k.starts);
            // The Ghost message must end at the prefix. The other two must continue past it.
            EXPECT_EQ(what.size() > k.starts.size(), k.reasonFollows) << what;
        }
    }
}

// The registered exit callback counts each release of a module object.
TEST(ModuleLoading, ModuleObjectsExitWithTheWorldOrTheVessel) {
    int exits = 0;
    {
        TestWorld tw;
        tw->modules().registerBuiltinClass(
            "Probe", [](OBJHANDLE h, int fm) -> VESSEL* { return new karvo::test::RecordingVessel(h, fm); },
            [&exits](VESSEL* v) {
                ++exits;
                delete v;
            });
        tw.load(karvo::test::makeScenario({{"A", "Probe", {}}, {"B", "Probe", {}}, {"C", "Probe", {}}}));
        // Deleting one vessel releases only its object. The other two are released when the world
        // leaves the scope.
        tw->deleteVessel(tw.vessel("B"));
        EXPECT_EQ(exits, 1);
    }
    EXPECT_EQ(exits, 3);
}

}  // namespace
