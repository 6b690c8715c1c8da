// Mesh files: parsing, the shared library of meshes, and group rotations
// on a vessel's own copy.
#include "karvohost/Mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "WritableText.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TempAddon;
using karvo::test::TestWorld;
namespace host = karvo::host;

const char* kTwoGroups = R"(MSHX1
GROUPS 2
LABEL NOZZLE
MATERIAL 1
TEXTURE 0
GEOM 3 1 ; group 0
2 0 0
0 2 0  0 0 1
0 0 2  0 0 1  0.5 0.25
0 1 2
GEOM 1 0
5 5 5
MATERIALS 1
ENGINE
MATERIAL ENGINE
0.3 0.3 0.3 1
0.3 0.3 0.3 1
0.6 0.6 0.6 1 20
0 0 0 1
TEXTURES 0
)";

TEST(Mesh, ParsesGroupsVerticesAndTriangles) {
    const host::MeshData m = host::parseMesh(kTwoGroups, "two.msh");
    ASSERT_EQ(m.groups.size(), 2u);
    EXPECT_EQ(m.groups[0].label, "NOZZLE");
    EXPECT_EQ(m.groups[0].material, 1);
    ASSERT_EQ(m.groups[0].vertices.size(), 3u);
    EXPECT_EQ(m.groups[0].vertices[1].normal, host::Vec3(0, 0, 1));
    EXPECT_DOUBLE_EQ(m.groups[0].vertices[2].u, 0.5);
    EXPECT_EQ(m.groups[0].triangles.at(0), (std::array<int, 3>{0, 1, 2}));
    EXPECT_EQ(m.groups[1].vertices.at(0).pos, host::Vec3(5, 5, 5));
    EXPECT_EQ(m.materials, std::vector<std::string>{"ENGINE"});
    ASSERT_EQ(m.materialColours.size(), 1u);
    EXPECT_EQ(m.materialColours[0], (std::array<double, 3>{0.3, 0.3, 0.3}));  // the block's first line
}

TEST(Mesh, MalformedFilesNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"MSHX2\n", "m.msh:1: first line must be MSHX1"},
        {"MSHX1\nGROUPS 1\nGEOM 1 0\n1 2\n", "m.msh:4: a vertex needs 3, 6 or 8 numbers"},
        {"MSHX1\nGROUPS 1\nGEOM 1 0\n1 2 x\n", "m.msh:4: malformed vertex '1 2 x'"},
        {"MSHX1\nGROUPS 1\nGEOM 2 1\n0 0 0\n1 1 1\n0 1 2\n", "m.msh:6: a triangle needs three vertex indices below 2"},
        {"MSHX1\nGROUPS 2\nGEOM 1 0\n0 0 0\n", "m.msh:4: group 1 has no GEOM line"},
        {"MSHX1\nGROUPS 1\nGEOM 3 0\n0 0 0\n", "m.msh:4: group 0 ends before its vertices do"},
    };
    for (const auto& [text, message] : cases) {
        try {
            host::parseMesh(text, "m.msh");
            ADD_FAILURE() << "no error for: " << message;
        } catch (const host::MeshError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(Mesh, VertexValuesAreTheCorrectlyRoundedDecimalsAndIndicesExact) {
    // Each value as the C library's strtod reads it (correctly rounded),
    // bit for bit: short decimals, signs, zeros of both signs, exponents and
    // digit strings too long for a quick reading.
    const std::vector<std::string> values{
        "0.9239", "-0.3827", "+2.5", "1.0000", "-0.0000", "-0", "7", "0.1", "2.675", "1e3", "-2.5E-4",
        "0.123456789012345", "0.1234567890123456", "-999999.999999999", "0.30000000000000004", "000000000000000012.5",
        "999999.9999999999999", "1000000", "1.", ".5"};
    std::string text = "MSHX1\nGROUPS 1\nGEOM " + std::to_string(values.size()) + " 3\n";
    for (const std::string& v : values) text += v + " 0 0\n";
    text += "0 +1 2\n-0 01 17\n\t3  4\t5 ; indices\n";
    const host::MeshData m = host::parseMesh(text, "numbers.msh");
    ASSERT_EQ(m.groups.at(0).vertices.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = std::strtod(values[i].c_str(), nullptr);
        const double read = m.groups[0].vertices[i].pos.x();
        EXPECT_EQ(std::memcmp(&expected, &read, sizeof read), 0) << values[i] << " read as " << read;
    }
    EXPECT_EQ(m.groups[0].triangles, (std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 1, 17}, {3, 4, 5}}));

    // Whatever the quick reading passes on is refused as before.
    std::string eighteen = "MSHX1\nGROUPS 1\nGEOM 18 1\n";
    for (int i = 0; i < 18; ++i) eighteen += "0 0 0\n";
    for (const char* line : {"1.0 2 3", "+-1 2 3", "-1 2 3", "1 2 18", "1 2", "1 2 3 4", "1 2 99999999999999999999"}) {
        try {
            host::parseMesh(eighteen + line + "\n", "t.msh");
            ADD_FAILURE() << "no error for triangle '" << line << "'";
        } catch (const host::MeshError& e) {
            EXPECT_EQ(std::string(e.what()), "t.msh:22: a triangle needs three vertex indices below 18") << line;
        }
    }
    for (const char* value : {".5x", "1.2.3", "1e7", "-1000000.5", "nan", "0x10", "--1"}) {
        try {
            host::parseMesh(std::string("MSHX1\nGROUPS 1\nGEOM 1 0\n0 0 ") + value + "\n", "v.msh");
            ADD_FAILURE() << "no error for vertex value '" << value << "'";
        } catch (const host::MeshError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("v.msh:4: ", 0), 0u) << e.what();
        }
    }
}

TEST(Mesh, LibraryLoadsOnceAndReportsMissingOrBrokenFiles) {
    TempAddon addon;
    addon.write("Meshes/Two.msh", kTwoGroups);
    addon.write("Meshes/Bad.msh", "MSHX1\nGROUPS x\n");
    TestWorld tw(addon.root());
    const host::MeshData* a = tw->meshes().load("two");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tw->meshes().load("TWO"), a);
    EXPECT_EQ(oapiLoadMeshGlobal(karvo::test::Text("Two")), reinterpret_cast<MESHHANDLE>(const_cast<host::MeshData*>(a)));
    EXPECT_EQ(oapiLoadMeshGlobal(karvo::test::Text("Missing")), nullptr);
    EXPECT_EQ(oapiLoadMeshGlobal(karvo::test::Text("Bad")), nullptr);
    ASSERT_EQ(tw->meshes().errors().size(), 1u);
    EXPECT_NE(tw->meshes().errors()[0].find("Bad.msh:2: GROUPS needs one count"), std::string::npos);
}

TEST(Mesh, ShippedKarvoMeshParses) {
    TestWorld tw;
    const host::MeshData* m = tw->meshes().load("Karvo");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->groups.size(), 31u);  // "GROUPS 31" in the file
    EXPECT_EQ(m->groups[0].label, "TANK");
}

// Every shipped vessel class names a mesh that the host finds and reads; each
// is of its vessel's size (the largest distance of a vertex from the origin
// between half and twice the class's Size) and every group's material is
// one the file defines.
TEST(Mesh, EveryShippedClassHasItsMesh) {
    struct Case {
        const char* vesselClass;
        const char* label;  // a group the mesh must have
        double size;        // m, the class's Size
    };
    const Case cases[] = {
        {"Karvo", "MAIN_NOZZLE", 2.0},
        {"Karvo\\BOZ", "RING_OUTER", 1.5},
        {"Karvo\\Payload", "BUS", 2.0},
        {"Karvo\\Carrier", "BODY", 10.0},
    };
    TestWorld tw;
    std::string ships = "BEGIN_SHIPS\n";
    for (const Case& c : cases)
        ships += std::string("V") + c.label + ":" + c.vesselClass +
                 "\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7546\nEND\n";
    tw.load(ships + "END_SHIPS\n");
    for (const Case& c : cases) {
        const host::Vessel& v = tw.vessel(std::string("V") + c.label);
        ASSERT_EQ(v.meshes.size(), 1u) << c.vesselClass;
        const host::MeshData* m = v.meshes[0].instance();
        ASSERT_NE(m, nullptr) << c.vesselClass;
        double reach = 0.0;
        bool hasLabel = false;
        for (const auto& g : m->groups) {
            hasLabel = hasLabel || g.label == c.label;
            EXPECT_GE(g.material, 1) << c.vesselClass << " " << g.label;
            EXPECT_LE(static_cast<std::size_t>(g.material), m->materialColours.size()) << c.vesselClass << " " << g.label;
            EXPECT_FALSE(g.triangles.empty()) << c.vesselClass << " " << g.label;
            for (const auto& x : g.vertices) reach = std::max(reach, x.pos.norm());
        }
        EXPECT_TRUE(hasLabel) << c.vesselClass;
        EXPECT_GT(reach, 0.5 * c.size) << c.vesselClass;
        EXPECT_LT(reach, 2.0 * c.size) << c.vesselClass;
    }
    EXPECT_TRUE(tw->meshes().errors().empty());
}

// A vessel of a probe class with the two-group mesh added, in the
// long-standing line unless told otherwise (the only one that moves groups
// with MeshgroupTransform).
struct TwoGroupVessel {
    TempAddon addon;
    std::unique_ptr<TestWorld> tw;
    RecordingVessel* p = nullptr;
    UINT idx = 0;

    explicit TwoGroupVessel(host::Generation generation = host::Generation::Legacy2016) {
        addon.write("Meshes/Two.msh", kTwoGroups);
        tw = std::make_unique<TestWorld>(addon.root(), 0.02, generation);
        tw->registerClass<RecordingVessel>("Probe");
        tw->load(karvo::test::makeScenario({{"P", "Probe", {}}}));
        p = tw->as<RecordingVessel>("P");
        idx = p->AddMesh("Two");
    }
};

TEST(Mesh, GroupRotationsAccumulateOnTheVesselsCopy) {
    TwoGroupVessel v;
    TestWorld& tw = *v.tw;
    RecordingVessel* p = v.p;
    const UINT idx = v.idx;
    ASSERT_NE(p->visual, nullptr);

    // Two rotations of 45 deg about +z through (1, 0, 0) make one of 90 deg:
    // (2, 0, 0) - ref = (1, 0, 0); z x (1, 0, 0) = (0, 1, 0) -> (1, 1, 0).
    MESHGROUP_TRANSFORM mt{};
    mt.nmesh = static_cast<int>(idx);
    mt.ngrp = 0;
    mt.transform = MESHGROUP_TRANSFORM::ROTATE;
    mt.P.rotparam.ref = _V(1, 0, 0);
    mt.P.rotparam.axis = _V(0, 0, 2);  // any length
    mt.P.rotparam.angle = static_cast<float>(3.14159265358979 / 4);
    EXPECT_TRUE(p->MeshgroupTransform(p->visual, mt));
    EXPECT_TRUE(p->MeshgroupTransform(p->visual, mt));
    const host::MeshData& mine = *tw.vessel("P").meshes[idx].instance();
    EXPECT_NEAR((mine.groups[0].vertices[0].pos - host::Vec3(1, 1, 0)).norm(), 0.0, 1e-6);
    // (0, 0, 2) - ref = (-1, 0, 2); 90 deg about z: (0, -1, 2) -> (1, -1, 2).
    EXPECT_NEAR((mine.groups[0].vertices[2].pos - host::Vec3(1, -1, 2)).norm(), 0.0, 1e-6);
    EXPECT_EQ(mine.groups[1].vertices[0].pos, host::Vec3(5, 5, 5)) << "other groups stay";
    EXPECT_EQ(tw->meshes().load("Two")->groups[0].vertices[0].pos, host::Vec3(2, 0, 0)) << "template stays";

    VISHANDLE other = reinterpret_cast<VISHANDLE>(&mt);
    EXPECT_FALSE(p->MeshgroupTransform(other, mt)) << "not this vessel's visual";
    mt.ngrp = 2;
    EXPECT_FALSE(p->MeshgroupTransform(p->visual, mt)) << "no such group";
}

TEST(Mesh, TheCurrentLineIgnoresGroupTransforms) {
    TwoGroupVessel v(host::Generation::Current2024);
    ASSERT_NE(v.p->visual, nullptr);
    MESHGROUP_TRANSFORM mt{};
    mt.nmesh = static_cast<int>(v.idx);
    mt.transform = MESHGROUP_TRANSFORM::TRANSLATE;
    mt.P.transparam.shift = _V(1, 0, 0);
    EXPECT_FALSE(v.p->MeshgroupTransform(v.p->visual, mt));
    EXPECT_EQ(v.tw->vessel("P").meshes[v.idx].instance()->groups[0].vertices[0].pos, host::Vec3(2, 0, 0));
}

// Turns about one hinge add up, but never across a motion of another kind
// or about another axis, and a read copy starts the record afresh.
TEST(Mesh, MixedGroupMotionsKeepTheirOrder) {
    TwoGroupVessel v;
    TestWorld& tw = *v.tw;
    RecordingVessel* p = v.p;
    const UINT idx = v.idx;
    ASSERT_NE(p->visual, nullptr);
    const double quarter = 3.14159265358979 / 2;
    auto turn = [&](VECTOR3 axis, double angle) {
        MESHGROUP_TRANSFORM mt{};
        mt.nmesh = static_cast<int>(idx);
        mt.transform = MESHGROUP_TRANSFORM::ROTATE;
        mt.P.rotparam.ref = _V(0, 0, 0);
        mt.P.rotparam.axis = axis;
        mt.P.rotparam.angle = static_cast<float>(angle);
        EXPECT_TRUE(p->MeshgroupTransform(p->visual, mt));
    };
    auto shift = [&](VECTOR3 d) {
        MESHGROUP_TRANSFORM mt{};
        mt.nmesh = static_cast<int>(idx);
        mt.transform = MESHGROUP_TRANSFORM::TRANSLATE;
        mt.P.transparam.shift = d;
        EXPECT_TRUE(p->MeshgroupTransform(p->visual, mt));
    };
    auto vertex0 = [&] { return tw.vessel("P").meshes[idx].instance()->groups[0].vertices[0].pos; };

    // (2, 0, 0): a quarter about z -> (0, 2, 0); +x -> (1, 2, 0); a quarter
    // about z -> (-2, 1, 0); a quarter about x, y -> z -> (-2, 0, 1).
    turn(_V(0, 0, 1), quarter / 2);
    turn(_V(0, 0, 1), quarter / 2);
    shift(_V(1, 0, 0));
    turn(_V(0, 0, 1), quarter);
    turn(_V(1, 0, 0), quarter);
    EXPECT_NEAR((vertex0() - host::Vec3(-2, 0, 1)).norm(), 0.0, 1e-6);
    // After the read: a quarter about z, (-2, 0, 1) -> (0, -2, 1), and back
    // by two eighths the other way.
    turn(_V(0, 0, 1), quarter);
    EXPECT_NEAR((vertex0() - host::Vec3(0, -2, 1)).norm(), 0.0, 1e-6);
    turn(_V(0, 0, 1), -quarter / 2);
    turn(_V(0, 0, 1), -quarter / 2);
    EXPECT_NEAR((vertex0() - host::Vec3(-2, 0, 1)).norm(), 0.0, 1e-6);
}

// Every triangle of every shipped mesh is wound to face the way its vertex
// normals point (a triangle seen from its back is not drawn): the normal of
// its plane, (b - a) x (c - a), has a positive component along the sum of
// its three vertex normals. Triangles without area (the centre of a full
// disc) have no side and are passed over.
TEST(ShippedMeshes, EveryTriangleFacesItsNormals) {
    namespace fs = std::filesystem;
    int meshes = 0;
    for (const auto& e : fs::directory_iterator(fs::path(KARVO_SOURCE_DIR) / "addon" / "Meshes")) {
        if (e.path().extension() != ".msh") continue;
        ++meshes;
        std::ifstream in(e.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const host::MeshData mesh = host::parseMesh(text, e.path().string());
        for (const host::MeshGroup& g : mesh.groups) {
            int against = 0;
            for (const auto& t : g.triangles) {
                const host::MeshVertex& a = g.vertices.at(static_cast<std::size_t>(t[0]));
                const host::MeshVertex& b = g.vertices.at(static_cast<std::size_t>(t[1]));
                const host::MeshVertex& c = g.vertices.at(static_cast<std::size_t>(t[2]));
                const host::Vec3 plane = (b.pos - a.pos).cross(c.pos - a.pos);
                if (plane.norm() < 1e-9) continue;
                if (plane.dot(a.normal + b.normal + c.normal) <= 0.0) ++against;
            }
            EXPECT_EQ(against, 0) << e.path().filename().string() << " group " << g.label << ": " << against
                                  << " of " << g.triangles.size() << " triangles wound against their normals";
        }
    }
    EXPECT_EQ(meshes, 4);
}

}  // namespace
