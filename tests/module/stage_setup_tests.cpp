// The stage's definition, the visual bookkeeping, the library's exports and
// the assembly of the stack at creation.
#include <dlfcn.h>

#include <cmath>

#include "StageFixture.h"
#include "karvohost/ModuleRegistry.h"

namespace stagetest {
namespace {

using Vec = VECTOR3;

void ExpectVec(const Vec& v, double x, double y, double z, double tol = 1e-9) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

class StageSetup : public StageTest {};

TEST_F(StageSetup, FreshStageHasItsDefinitionAndInitialState) {
    MakeWorld();
    karvo::host::createVessel(*world, "K", "Karvo");
    UpperStage& st = Stage();
    Vessel& v = V("K");

    EXPECT_DOUBLE_EQ(st.GetSize(), 2.0);
    EXPECT_DOUBLE_EQ(st.GetEmptyMass(), 460.0);  // no children found: dry mass alone
    VECTOR3 pmi;
    st.GetPMI(pmi);
    ExpectVec(pmi, 1.0, 1.0, 0.5);
    // (The host empties every tank a scenario block does not list, so only
    // the capacity of the main tank is seen here.)
    EXPECT_DOUBLE_EQ(st.GetPropellantMaxMass(st.mainTank), 5500.0);
    EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.ullageTank), 0.0);
    EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.attitudeTank), 0.0);
    EXPECT_DOUBLE_EQ(st.GetPropellantMaxMass(st.ullageTank), 15.0);
    EXPECT_DOUBLE_EQ(st.GetPropellantMaxMass(st.attitudeTank), 15.0);

    // Thrusters after the 2.21 m shift: z = design z - 2.21.
    struct Expected {
        double x, z, thrust, ispRef;
    } const expected[3] = {{0.0, 1.35 - 2.21, 66600.0, 3330.0},
                           {0.551, 0.811 - 2.21, 103.0, 2000.0},
                           {-0.551, 0.811 - 2.21, 103.0, 2000.0}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        VECTOR3 pos;
        st.GetThrusterRef(st.mainGroupThrusters[k], pos);
        ExpectVec(pos, expected[k].x, 0.0, expected[k].z);
        EXPECT_DOUBLE_EQ(st.GetThrusterMax0(st.mainGroupThrusters[k]), expected[k].thrust);
        const auto* th = reinterpret_cast<const karvo::host::Thruster*>(st.mainGroupThrusters[k]);
        EXPECT_DOUBLE_EQ(th->ispVacuum, 3330.0);
        EXPECT_DOUBLE_EQ(th->ispRef, expected[k].ispRef);
    }
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.0);

    for (int n = 0; n < UpperStage::flagCount; ++n) {
        const bool initiallySet =
            n == UpperStage::planPending || n == UpperStage::focusToPayload || n == UpperStage::showCountdown;
        EXPECT_EQ(st.Flag(n), initiallySet) << "flag " << n;
    }
    EXPECT_EQ(st.cameraView, 1);
    EXPECT_EQ(st.targetMoon, 1);
    EXPECT_STREQ(st.ullageName, "");
    EXPECT_STREQ(st.payloadName, "");
    EXPECT_EQ(st.ullageGroup, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(st.smallAttitudeGroups[k], nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(st.largeAttitudeGroups[k], nullptr);
    EXPECT_EQ(Status(), "");  // the annotation exists, without text

    // Both sockets exist and moved with the shift; the carrier point of the
    // class file is the stage's first parent point.
    ASSERT_NE(st.bozAttachment, nullptr);
    ASSERT_NE(st.payloadAttachment, nullptr);
    EXPECT_STREQ(st.GetAttachmentId(st.bozAttachment), "ForBOZ");
    VECTOR3 pos, dir, rot;
    st.GetAttachmentParams(st.payloadAttachment, pos, dir, rot);
    ExpectVec(pos, 0.0, 0.0, 2.78 - 2.21);
    ExpectVec(dir, 0.0, 0.0, 1.0);
    st.GetAttachmentParams(st.bozAttachment, pos, dir, rot);
    ExpectVec(pos, 0.0, 0.0, -2.21);
    ExpectVec(dir, 0.0, 0.0, -1.0);
    EXPECT_EQ(v.touchdown.p3.x(), -2.0);  // touchdown points are not moved by the shift
}

TEST_F(StageSetup, VisualHandleFollowsTheFirstVisual) {
    MakeWorld();
    karvo::host::createVessel(*world, "K", "Karvo");
    UpperStage& st = Stage();
    auto* first = reinterpret_cast<VISHANDLE>(0x1000);
    auto* second = reinterpret_cast<VISHANDLE>(0x2000);
    st.visualHandle = nullptr;
    st.clbkVisualCreated(first, 1);
    EXPECT_EQ(st.visualHandle, first);
    st.clbkVisualCreated(second, 2);  // a second visual does not replace the first
    EXPECT_EQ(st.visualHandle, first);
    st.clbkVisualDestroyed(second, 1);
    EXPECT_EQ(st.visualHandle, first);
    st.clbkVisualDestroyed(first, 1);
    EXPECT_EQ(st.visualHandle, nullptr);
}

TEST(ModuleLibrary, ExportsOnlyItsEntryPointsAndTheVersion) {
    const std::string path = std::string(KARVO_TEST_ADDON_DIR) + "/Modules/libKarvo.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "ovcInit"), nullptr);
    EXPECT_NE(dlsym(lib, "ovcExit"), nullptr);
    auto version = reinterpret_cast<int (*)()>(dlsym(lib, "GetModuleVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 60425);  // "Apr 25 2006" as yymmdd
    // The stage's own symbols stay inside the library.
    EXPECT_EQ(dlsym(lib, "_ZN10UpperStage10ShowStatusEPKc"), nullptr);
    EXPECT_EQ(dlsym(lib, "RandomInRange"), nullptr);
    EXPECT_EQ(dlsym(lib, "_Z13RandomInRangedd"), nullptr);
    dlclose(lib);
}

// --- Stack assembly ----------------------------------------------------------

struct StackCase {
    const char* label;
    const char* stageLines;
    double emptyMass;    // kg
    double bozMass;      // kg
    double payloadMass;  // kg
    double bozTanks;     // kg in each of the two 15 kg tanks
    bool bozAttached;
    bool payloadAttached;
};

// Payload class: 1800 kg; BOZ class 670 kg. "Q" is a Payload-class vessel
// named as the BOZ: it still counts 670 kg.
const StackCase kStackCases[] = {
    {"both", "  BOZ B\n  PAYLOAD P\n", 460.0 + 670.0 + 1800.0, 670.0, 1800.0, 15.0, true, true},
    {"boz only", "  BOZ B\n", 460.0 + 670.0, 670.0, 0.0, 15.0, true, false},
    {"payload only", "  PAYLOAD P\n", 460.0 + 1800.0, 0.0, 1800.0, 0.0, false, true},
    {"missing vessels", "  BOZ Nobody\n  PAYLOAD Nothing\n", 460.0, 0.0, 0.0, 0.0, false, false},
    {"no names", "", 460.0, 0.0, 0.0, 0.0, false, false},
    {"heavy boz", "  BOZ Q\n", 460.0 + 670.0, 670.0, 0.0, 15.0, true, false},
};

// A case prints as its label (in test listings and failure messages).
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.label; }

class StackAssembly : public StageTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackAssembly, CountsWhatItAttaches) {
    const StackCase& c = GetParam();
    UpperStage& st = Load(Ship("K", "Karvo", std::string("  PRPLEVEL 0:1.0\n") + c.stageLines) + Ship("B", "Karvo/BOZ") +
                          Ship("P", "Karvo/Payload") + Ship("Q", "Karvo/Payload"));
    EXPECT_DOUBLE_EQ(st.GetEmptyMass(), c.emptyMass);
    EXPECT_DOUBLE_EQ(st.bozMass, c.bozMass);
    EXPECT_DOUBLE_EQ(st.payloadMass, c.payloadMass);
    EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.ullageTank), c.bozTanks);
    EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.attitudeTank), c.bozTanks);
    EXPECT_EQ(st.BozAttached(), c.bozAttached);
    EXPECT_EQ(st.PayloadAttached(), c.payloadAttached);
    if (c.bozAttached) {
        OBJHANDLE boz = st.GetAttachmentStatus(st.bozAttachment);
        EXPECT_EQ(world->findVessel(st.ullageName)->handle(), boz);
        EXPECT_EQ(static_cast<Vessel*>(karvo::host::Object::fromHandle(boz))->parent(), &V("K"));
    }
    if (c.payloadAttached) {
        EXPECT_EQ(st.GetAttachmentStatus(st.payloadAttachment), H("P"));
        EXPECT_EQ(V("P").parent(), &V("K"));
    }
    EXPECT_EQ(Status(), "");  // nothing is reported
}

INSTANTIATE_TEST_SUITE_P(Cases, StackAssembly, ::testing::ValuesIn(kStackCases), LabelName<StackCase>);

TEST_F(StageSetup, PayloadPlugTakesItsGeometryFromTheScenario) {
    struct Case {
        const char* lines;
        Vec pos, dir, rot;
    } const cases[] = {
        {"", {0, 0, 0}, {0, 0, -1}, {1, 0, 0}},
        {"  APOINT 0 0.5 -1.25\n  PDIR 0 -1 0\n  PROT 0 0 1\n", {0, 0.5, -1.25}, {0, -1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        world.reset();
        Load(Stack(c.lines));
        const Vessel& p = V("P");
        ASSERT_EQ(p.attachments.size(), 1u);
        const auto& plug = *p.attachments[0];
        EXPECT_TRUE(plug.toParent);
        EXPECT_EQ(plug.id, "ToKarvo");
        ExpectVec({plug.pos.x(), plug.pos.y(), plug.pos.z()}, c.pos.x, c.pos.y, c.pos.z);
        ExpectVec({plug.dir.x(), plug.dir.y(), plug.dir.z()}, c.dir.x, c.dir.y, c.dir.z);
        ExpectVec({plug.rot.x(), plug.rot.y(), plug.rot.z()}, c.rot.x, c.rot.y, c.rot.z);
    }
}

TEST_F(StageSetup, SavedProgradeHoldComesBackActive) {
    // STATEFLAGS 4 + 16 = progradeHold and mainBurn.
    UpperStage& st = Load(Stack("  STATEFLAGS 20\n"));
    EXPECT_TRUE(st.GetNavmodeState(3));
    world.reset();
    UpperStage& fresh = Load(Stack());
    EXPECT_FALSE(fresh.GetNavmodeState(3));
}

}  // namespace
}  // namespace stagetest
