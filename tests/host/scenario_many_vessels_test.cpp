// Scenarios with thousands of vessels: every vessel gets its own name, block
// and class values, lookups by name ignore case, duplicates are found however
// far apart, and visuals come and go one per vessel.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestWorld.h"
#include "karvohost/Body.h"

namespace {

using karvo::test::TestWorld;
namespace host = karvo::host;

// Blocks of three lines each after line 1 (BEGIN_SHIPS): block i starts at
// line 2 + 3 i.
std::string threeLineBlocks(const std::vector<std::string>& names, const std::string& className) {
    std::string s = "BEGIN_SHIPS\n";
    for (const auto& n : names) s += n + ":" + className + "\n  STATUS Orbiting Earth\nEND\n";
    return s + "END_SHIPS\n";
}

TEST(ManyVessels, EachOfFourThousandCarriersHasItsOwnNameBlockAndClassValues) {
    constexpr int kCount = 4100;
    std::string text = "BEGIN_SHIPS\n";
    for (int i = 0; i < kCount; ++i)
        text += "V" + std::to_string(i) + ":Karvo/Carrier\n  STATUS Orbiting Earth\n  RPOS 7000000 0 " + std::to_string(i) +
                "\n  RVEL 0 7500 0\nEND\n";
    text += "END_SHIPS\n";
    TestWorld tw;
    tw.load(text, "fleet.scn");
    ASSERT_EQ(tw->vessels().size(), static_cast<std::size_t>(kCount));

    // Any spelling finds the vessel of that name, and only that one.
    host::Vessel* v4000 = tw->findVessel("v4000");
    ASSERT_NE(v4000, nullptr);
    EXPECT_EQ(v4000->name(), "V4000");
    EXPECT_EQ(tw->findVessel("V4000"), v4000);
    EXPECT_EQ(tw->findVessel("V40000"), nullptr);
    EXPECT_EQ(tw->findVessel("V400"), tw->vessels()[400].get());

    const host::Vec3 earth = tw->earth().pos;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "V" + std::to_string(i);
        const host::Vessel& v = *tw->vessels()[static_cast<std::size_t>(i)];
        ASSERT_EQ(v.name(), name);
        ASSERT_EQ(tw->findVessel("v" + std::to_string(i)), &v) << name;
        // Its own block: RPOS (7e6, 0, i) m from the Earth.
        ASSERT_EQ(v.pos - earth, host::Vec3(7.0e6, 0.0, static_cast<double>(i))) << name;
        // The class file's values (Config/Vessels/Karvo/Carrier.cfg): Mass = 20000,
        // Size = 10, one attachment point (to a child).
        ASSERT_EQ(v.className, "Karvo/Carrier");
        ASSERT_EQ(v.emptyMass, 20000.0) << name;
        ASSERT_EQ(v.size, 10.0) << name;
        ASSERT_EQ(v.attachments.size(), 1u) << name;
        ASSERT_FALSE(v.attachments[0]->toParent) << name;
    }
}

TEST(ManyVessels, ADuplicateNameFarDownTheListNamesBothLines) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("V" + std::to_string(i));
    names.push_back("v1500");  // block 3000, line 2 + 3 * 3000; V1500 is block 1500, line 2 + 3 * 1500
    TestWorld tw;
    try {
        tw.load(threeLineBlocks(names, "Karvo/Carrier"), "big.scn");
        ADD_FAILURE() << "no error for the duplicate";
    } catch (const host::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "big.scn:9002: duplicate vessel name 'v1500' (first at line 4502)");
    }
    EXPECT_TRUE(tw->vessels().empty());
}

TEST(ManyVessels, ADuplicateNameInALaterShipsSectionIsFoundToo) {
    TestWorld tw;
    try {
        tw.load("BEGIN_SHIPS\nA:Karvo/Carrier\nEND\nEND_SHIPS\nBEGIN_SHIPS\na:Karvo/Carrier\nEND\nEND_SHIPS\n", "two.scn");
        ADD_FAILURE() << "no error for the duplicate";
    } catch (const host::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "two.scn:6: duplicate vessel name 'a' (first at line 2)");
    }
    EXPECT_TRUE(tw->vessels().empty());
}

TEST(ManyVessels, AFailingLastVesselTakesAllTheOthersAway) {
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) names.push_back("V" + std::to_string(i));
    std::string text = threeLineBlocks(names, "Karvo/Carrier");
    // One more vessel, of a class without a file, before END_SHIPS.
    text.insert(text.size() - std::string("END_SHIPS\n").size(), "Last:Nope\nEND\n");
    TestWorld tw;
    const std::string path = (karvo::test::addonDir() / "Config" / "Vessels" / "Nope.cfg").string();
    try {
        tw.load(text, "last.scn");
        ADD_FAILURE() << "no error for the unknown class";
    } catch (const host::ScenarioError& e) {
        // Line 2 + 3 * 2000.
        EXPECT_EQ(std::string(e.what()), "last.scn:6002: unknown vessel class 'Nope': no class file " + path + " (nor under Config)");
    }
    EXPECT_TRUE(tw->vessels().empty());
    EXPECT_EQ(tw->findVessel("V0"), nullptr);
    EXPECT_EQ(tw->findVessel("V1999"), nullptr);
}

// Every visual event of every vessel of the class, with the vessel's name.
std::vector<std::pair<std::string, VISHANDLE>> g_created, g_destroyed;

class VisualProbe : public VESSEL2 {
public:
    VisualProbe(OBJHANDLE h, int fm) : VESSEL2(h, fm) {}
    void clbkVisualCreated(VISHANDLE vis, int) override { g_created.emplace_back(GetName(), vis); }
    void clbkVisualDestroyed(VISHANDLE vis, int) override { g_destroyed.emplace_back(GetName(), vis); }
};

TEST(ManyVessels, VisualsGoOnePerVesselWhenVesselsAndTheWorldGo) {
    g_created.clear();
    g_destroyed.clear();
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("P" + std::to_string(i));
    auto tw = std::make_unique<TestWorld>();
    tw->registerClass<VisualProbe>("VisualProbe");
    tw->load(threeLineBlocks(names, "VisualProbe"), "probes.scn");

    ASSERT_EQ(g_created.size(), names.size());
    std::map<std::string, VISHANDLE> visualOf;
    std::set<VISHANDLE> distinct;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(g_created[i].first, names[i]);  // in the order of the file
        ASSERT_NE(g_created[i].second, nullptr);
        visualOf[names[i]] = g_created[i].second;
        distinct.insert(g_created[i].second);
    }
    EXPECT_EQ(distinct.size(), names.size());
    EXPECT_TRUE(g_destroyed.empty());

    // Vessels from the front, the middle and the end go, each with its own visual.
    const std::vector<std::string> gone = {"P0", "P150", "P299", "P1", "P151"};
    for (const auto& n : gone) {
        tw->world().deleteVessel(tw->vessel(n));
        ASSERT_FALSE(g_destroyed.empty());
        EXPECT_EQ(g_destroyed.back(), std::make_pair(n, visualOf[n]));
    }
    EXPECT_EQ(g_destroyed.size(), gone.size());
    // The others keep theirs.
    for (const auto& v : tw->world().vessels()) EXPECT_EQ(v->visual, visualOf[v->name()]) << v->name();

    // A vessel made now gets a visual of its own.
    host::createVessel(tw->world(), "Late", "VisualProbe", {"STATUS Orbiting Earth"});
    ASSERT_EQ(g_created.back().first, "Late");
    EXPECT_EQ(tw->vessel("Late").visual, g_created.back().second);
    for (const auto& [name, vis] : visualOf) EXPECT_NE(g_created.back().second, vis) << name;
    visualOf["Late"] = g_created.back().second;

    // The world's end takes every remaining visual once, in the vessels' order.
    std::vector<std::pair<std::string, VISHANDLE>> expected;
    for (const auto& v : tw->world().vessels()) expected.emplace_back(v->name(), visualOf[v->name()]);
    ASSERT_EQ(expected.size(), names.size() - gone.size() + 1);
    g_destroyed.clear();
    tw.reset();
    EXPECT_EQ(g_destroyed, expected);
}

}  // namespace
