// Loading the shipped scenarios with the real module library, and the
// creation order of vessels.
#include <gtest/gtest.h>

#include "TestWorld.h"
#include "karvohost/ModuleRegistry.h"

namespace {

using karvo::test::TestWorld;
namespace host = karvo::host;

TEST(ScenarioLoad, LunarScenarioBuildsTheStackWithTheRealModule) {
    TestWorld tw;
    const auto& info = tw.loadAddonScenario("Karvo-Lunar");
    ASSERT_EQ(tw->vessels().size(), 4u);
    host::Vessel& stage = tw.vessel("Karvo");
    ASSERT_NE(stage.module, nullptr);
    EXPECT_TRUE(stage.module->isLibrary());
    EXPECT_EQ(stage.module->path().filename(), "libKarvo.so");
    EXPECT_TRUE(info.hasDescription);
    EXPECT_EQ(tw->focus(), &stage);
    // The carrier holds the stage through the points of both class files.
    EXPECT_EQ(stage.parent(), &tw.vessel("Carrier"));
    tw.step(5);
    EXPECT_NEAR(tw->simTime(), 0.1, 1e-12);  // 5 frames of 0.02 s
}

}  // namespace
