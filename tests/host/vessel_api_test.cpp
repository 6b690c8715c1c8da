// The VESSEL interface on the host's vessel record: propulsion, groups,
// tanks, attachments, the centre-of-gravity shift and state queries.
#include <gtest/gtest.h>

#include <cmath>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "karvohost/Propagator.h"
#include "karvohost/Ephemeris.h"
#include "WritableText.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TestWorld;
namespace host = karvo::host;

constexpr double kPi = 3.14159265358979323846;

class VesselApi : public ::testing::Test {
protected:
    VesselApi() {
        tw.registerClass<RecordingVessel>("Probe");
        host::createVessel(tw.world(), "A", "Probe", karvo::test::circularOrbitLines(7.0e6));
        host::createVessel(tw.world(), "B", "Probe", karvo::test::circularOrbitLines(7.0e6));
        host::createVessel(tw.world(), "C", "Probe", karvo::test::circularOrbitLines(7.0e6));
    }
    VESSEL& api(const char* name) { return tw.iface(name); }
    host::Vessel& hv(const char* name) { return tw.vessel(name); }

    TestWorld tw;
};

TEST_F(VesselApi, ThrusterDirectionLevelAndOverride) {
    VESSEL& a = api("A");
    PROPELLANT_HANDLE tank = a.CreatePropellantResource(100.0);
    THRUSTER_HANDLE th = a.CreateThruster(_V(0, 0, -1), _V(0, 0, 2), 1000.0, tank, 3000.0);
    VECTOR3 d;
    a.GetThrusterDir(th, d);
    EXPECT_DOUBLE_EQ(d.z, 1.0);  // CreateThruster normalises (0,0,2)
    a.SetThrusterDir(th, _V(0, 0.3, 0.4));
    a.GetThrusterDir(th, d);
    EXPECT_DOUBLE_EQ(d.y, 0.3);  // SetThrusterDir keeps the length 0.5
    EXPECT_DOUBLE_EQ(d.z, 0.4);

    for (const auto& [set, read] : std::vector<std::pair<double, double>>{{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}}) {
        a.SetThrusterLevel(th, set);
        EXPECT_DOUBLE_EQ(a.GetThrusterLevel(th), read) << "set " << set;
    }
    host::Thruster& t = *hv("A").thrusters[0];
    t.override = 0.9;  // 0.25 + 0.9 burns at the 1.0 limit
    EXPECT_DOUBLE_EQ(t.effectiveLevel(), 1.0);
    EXPECT_DOUBLE_EQ(a.GetThrusterLevel(th), 0.25);  // the module's setting, not the override
}

TEST_F(VesselApi, GroupsIgnoreNullAndForeignHandles) {
    // (Group keying and deletion per generation: thruster_groups_test.)
    VESSEL& a = api("A");
    PROPELLANT_HANDLE tank = a.CreatePropellantResource(100.0);
    THRUSTER_HANDLE th[2];
    for (auto& h : th) h = a.CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 10.0, tank, 3000.0);
    THGROUP_HANDLE mine = a.CreateThrusterGroup(th, 2, THGROUP_MAIN);
    a.SetThrusterLevel(th[1], 0.5);

    THGROUP_HANDLE none = nullptr;
    THRUSTER_HANDLE theirs = api("B").CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 10.0);
    THGROUP_HANDLE foreign = api("B").CreateThrusterGroup(&theirs, 1, THGROUP_MAIN);
    EXPECT_FALSE(a.DelThrusterGroup(none, false));
    EXPECT_FALSE(a.DelThrusterGroup(foreign, true));
    a.SetThrusterGroupLevel(none, 1.0);
    a.SetThrusterGroupLevel(foreign, 1.0);
    EXPECT_FALSE(a.DelThrusterGroup(foreign, THGROUP_MAIN, true));  // (the legacy line clears `foreign`)
    EXPECT_DOUBLE_EQ(a.GetThrusterGroupLevel(none), 0.0);
    EXPECT_EQ(a.GetThrusterCount(), 2u);
    EXPECT_EQ(a.GetThrusterGroupHandle(THGROUP_MAIN), mine);
    EXPECT_DOUBLE_EQ(a.GetThrusterGroupLevel(mine), 0.25);  // (0 + 0.5) / 2
    EXPECT_EQ(hv("B").groups.size(), 1u);  // B's group and thruster were not touched
    EXPECT_EQ(api("B").GetThrusterCount(), 1u);
}

TEST_F(VesselApi, TanksMassAndEmptyTankCutsItsThrusters) {
    VESSEL& a = api("A");
    a.SetEmptyMass(500.0);
    PROPELLANT_HANDLE full = a.CreatePropellantResource(100.0);
    PROPELLANT_HANDLE part = a.CreatePropellantResource(100.0, 30.0);
    PROPELLANT_HANDLE over = a.CreatePropellantResource(50.0, 80.0, 0.9);
    EXPECT_DOUBLE_EQ(a.GetPropellantMass(full), 100.0);
    EXPECT_DOUBLE_EQ(a.GetPropellantMass(part), 30.0);
    EXPECT_DOUBLE_EQ(a.GetPropellantMass(over), 50.0);
    EXPECT_DOUBLE_EQ(a.GetMass(), 500.0 + 100.0 + 30.0 + 50.0);
    EXPECT_EQ(a.GetPropellantHandleByIndex(1), part);
    EXPECT_EQ(a.GetPropellantHandleByIndex(3), nullptr);

    THRUSTER_HANDLE onFull = a.CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 10.0, full, 3000.0);
    THRUSTER_HANDLE onPart = a.CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 10.0, part, 3000.0);
    a.SetThrusterLevel(onFull, 1.0);
    a.SetThrusterLevel(onPart, 1.0);
    a.SetPropellantMass(part, 0.0);
    EXPECT_DOUBLE_EQ(a.GetThrusterLevel(onPart), 0.0);
    EXPECT_DOUBLE_EQ(a.GetThrusterLevel(onFull), 1.0);
    a.SetThrusterLevel(onPart, 1.0);  // no setting on an empty tank
    EXPECT_DOUBLE_EQ(a.GetThrusterLevel(onPart), 0.0);
    // Beyond the capacity is kept as set; below zero is empty.
    a.SetPropellantMass(part, 1000.0);
    EXPECT_DOUBLE_EQ(a.GetPropellantMass(part), 1000.0);
    EXPECT_DOUBLE_EQ(a.GetMass(), 500.0 + 100.0 + 1000.0 + 50.0);
    a.SetPropellantMass(part, -5.0);
    EXPECT_DOUBLE_EQ(a.GetPropellantMass(part), 0.0);
}

TEST_F(VesselApi, AttachmentsLinkBothWaysAndRefuseBadRequests) {
    VESSEL& a = api("A");
    VESSEL& b = api("B");
    VESSEL& c = api("C");
    ATTACHMENTHANDLE aChild = a.CreateAttachment(false, _V(0, 0, 2), _V(0, 0, 1), _V(1, 0, 0), "SOCKET-LONG-ID");
    ATTACHMENTHANDLE aChild2 = a.CreateAttachment(false, _V(0, 0, -2), _V(0, 0, -1), _V(1, 0, 0), "S2");
    ATTACHMENTHANDLE bPlug = b.CreateAttachment(true, _V(0, 0, 0), _V(0, 0, -1), _V(1, 0, 0), "PLUG");
    ATTACHMENTHANDLE cPlug = c.CreateAttachment(true, _V(0, 0, 0), _V(0, 0, -1), _V(1, 0, 0), "PLUG");
    EXPECT_STREQ(a.GetAttachmentId(aChild), "SOCKET-");  // 7 characters kept
    EXPECT_EQ(a.AttachmentCount(false), 2u);
    EXPECT_EQ(a.AttachmentCount(true), 0u);
    EXPECT_EQ(a.GetAttachmentHandle(false, 1), aChild2);
    EXPECT_EQ(a.GetAttachmentHandle(false, 2), nullptr);

    struct Case {
        const char* what;
        VESSEL* parent;
        OBJHANDLE child;
        ATTACHMENTHANDLE p, c;
    };
    const Case refused[] = {
        {"child point given as parent point", &a, b.GetHandle(), bPlug, bPlug},
        {"parent point given as child point", &a, b.GetHandle(), aChild, aChild2},
        {"vessel attached to itself", &a, a.GetHandle(), aChild, aChild2},
        {"point of another vessel", &a, b.GetHandle(), aChild, cPlug},
    };
    for (const auto& k : refused) EXPECT_FALSE(k.parent->AttachChild(k.child, k.p, k.c)) << k.what;

    ASSERT_TRUE(a.AttachChild(b.GetHandle(), aChild, bPlug));
    EXPECT_EQ(a.GetAttachmentStatus(aChild), b.GetHandle());
    EXPECT_EQ(b.GetAttachmentStatus(bPlug), a.GetHandle());
    EXPECT_EQ(a.GetAttachmentStatus(aChild2), nullptr);
    EXPECT_EQ(hv("B").parent(), &hv("A"));
    EXPECT_FALSE(a.AttachChild(c.GetHandle(), aChild, cPlug)) << "parent point in use";
    ATTACHMENTHANDLE bSocket = b.CreateAttachment(false, _V(0, 0, 1), _V(0, 0, 1), _V(1, 0, 0), "S");
    ATTACHMENTHANDLE aPlug = a.CreateAttachment(true, _V(0, 0, 0), _V(0, 0, -1), _V(1, 0, 0), "P");
    EXPECT_FALSE(b.AttachChild(a.GetHandle(), bSocket, aPlug)) << "a loop A-B-A";
    EXPECT_TRUE(tw.events().contains("attach A B"));

    // Release at 2 m/s along the parent point's direction; no recoil.
    host::Vessel& pa = hv("A");
    pa.R = host::Mat3::Identity();
    pa.omega = host::Vec3::Zero();
    const host::Vec3 parentVel = pa.vel;
    ASSERT_TRUE(a.DetachChild(aChild, 2.0));
    EXPECT_NEAR((hv("B").vel - (parentVel + host::Vec3(0, 0, 2.0))).norm(), 0.0, 1e-9);
    EXPECT_EQ(pa.vel, parentVel);
    EXPECT_EQ(a.GetAttachmentStatus(aChild), nullptr);
    EXPECT_EQ(b.GetAttachmentStatus(bPlug), nullptr);
    EXPECT_FALSE(a.DetachChild(aChild, 0.0)) << "nothing left to release";
    EXPECT_TRUE(tw.events().contains("detach A B"));

    // A held child attached elsewhere moves: first to A's other point, then
    // to C; each move releases the old point.
    ASSERT_TRUE(a.AttachChild(b.GetHandle(), aChild, bPlug));
    ASSERT_TRUE(a.AttachChild(b.GetHandle(), aChild2, bPlug));
    EXPECT_EQ(a.GetAttachmentStatus(aChild), nullptr);
    EXPECT_EQ(a.GetAttachmentStatus(aChild2), b.GetHandle());
    ATTACHMENTHANDLE cSocket = c.CreateAttachment(false, _V(0, 1, 0), _V(0, 1, 0), _V(1, 0, 0), "CS");
    tw.events().clear();
    ASSERT_TRUE(c.AttachChild(b.GetHandle(), cSocket, bPlug));
    EXPECT_EQ(hv("B").parent(), &hv("C"));
    EXPECT_EQ(a.GetAttachmentStatus(aChild2), nullptr);
    EXPECT_EQ(b.GetAttachmentStatus(bPlug), c.GetHandle());
    EXPECT_EQ(tw.events().matching("attach"), (std::vector<std::string>{"attach C B"}));
    EXPECT_EQ(tw.events().matching("detach"), (std::vector<std::string>{"detach A B"}));
}

TEST_F(VesselApi, HeldChildMovesWithItsParentAndLeavesWithItsPlacesRotation) {
    // Parent at AROT (0, 0, 90 deg): R = Rz(90), rows (0, 1, 0), (-1, 0, 0),
    // (0, 0, 1), spinning at w = (0.1, 0, 0.2) rad/s. Its point at (0, 0, 2)
    // along +z, the child's at (0, 0, -1) along -z: the child's centre is
    // l = (0, 0, 3) in the parent's frame.
    VESSEL& a = api("A");
    VESSEL& b = api("B");
    host::Vessel& pa = hv("A");
    pa.R << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    pa.omega = host::Vec3(0.1, 0, 0.2);
    pa.vel = host::Vec3(1, 2, 3);
    ATTACHMENTHANDLE socket = a.CreateAttachment(false, _V(0, 0, 2), _V(0, 0, 1), _V(0, 1, 0), "S");
    ATTACHMENTHANDLE plug = b.CreateAttachment(true, _V(0, 0, -1), _V(0, 0, -1), _V(0, 1, 0), "P");
    const host::Vec3 ownVel = hv("B").vel;
    ASSERT_TRUE(a.AttachChild(b.GetHandle(), socket, plug));
    // Moved onto the point at the next state update, not by the call.
    EXPECT_EQ(hv("B").vel, ownVel);
    host::placeChildrenOn(pa);
    // Held: the parent's velocity, nothing for the rotation.
    EXPECT_EQ(hv("B").vel, host::Vec3(1, 2, 3));
    // Released at 2 m/s: l x w = (0*0.2 - 3*0, 3*0.1 - 0*0.2, 0) = (0, 0.3, 0),
    // R (0, 0.3, 0) = (0.3, 0, 0); the push R (0, 0, 2) = (0, 0, 2).
    ASSERT_TRUE(a.DetachChild(socket, 2.0));
    EXPECT_NEAR((hv("B").vel - host::Vec3(1.3, 2, 5)).norm(), 0.0, 1e-14);
    EXPECT_EQ(pa.vel, host::Vec3(1, 2, 3)) << "no recoil";
}

TEST_F(VesselApi, ShiftCGMovesNothingInTheWorld) {
    host::createVessel(tw.world(), "R", "Probe",
                       {"STATUS Orbiting Earth", "RPOS 7000000 1000 -2000", "RVEL 0 0 7500", "AROT 30 40 50"});
    VESSEL& r = api("R");
    PROPELLANT_HANDLE tank = r.CreatePropellantResource(10.0);
    THRUSTER_HANDLE th = r.CreateThruster(_V(0.5, -0.2, 1.35), _V(0, 0, 1), 10.0, tank, 3000.0);
    ATTACHMENTHANDLE at = r.CreateAttachment(false, _V(0, 0, 2.78), _V(0, 0, 1), _V(1, 0, 0), "P");
    r.AddMesh(static_cast<MESHHANDLE>(nullptr), nullptr);
    r.SetCameraOffset(_V(0, 1.1, 0.9));
    r.SetTouchdownPoints(_V(2, 2, 0), _V(2, -2, 0), _V(-2, 0, 0));

    auto global = [&](const VECTOR3& local) {
        VECTOR3 g;
        r.Local2Global(local, g);
        return host::toVec(g);
    };
    VECTOR3 thPos, atPos, atDir, atRot, cam;
    r.GetThrusterRef(th, thPos);
    r.GetAttachmentParams(at, atPos, atDir, atRot);
    r.GetCameraOffset(cam);
    const host::Vec3 thGlobal = global(thPos), atGlobal = global(atPos), camGlobal = global(cam);

    hv("R").omega = host::Vec3(0.1, -0.2, 0.3);  // turning: the new origin still keeps the velocity
    const host::Vec3 vel0 = hv("R").vel;
    r.ShiftCG(_V(0, 0, 2.21));
    EXPECT_EQ(hv("R").vel, vel0);

    r.GetThrusterRef(th, thPos);
    r.GetAttachmentParams(at, atPos, atDir, atRot);
    r.GetCameraOffset(cam);
    EXPECT_NEAR(thPos.z, 1.35 - 2.21, 1e-12);
    EXPECT_NEAR(atPos.z, 2.78 - 2.21, 1e-12);
    EXPECT_NEAR(cam.z, 0.9 - 2.21, 1e-12);
    EXPECT_NEAR(hv("R").meshes[0].offset.z(), -2.21, 1e-12);
    EXPECT_EQ(hv("R").touchdown.p1, host::Vec3(2, 2, 0));  // not moved
    EXPECT_NEAR((global(thPos) - thGlobal).norm(), 0.0, 1e-6);
    EXPECT_NEAR((global(atPos) - atGlobal).norm(), 0.0, 1e-6);
    EXPECT_NEAR((global(cam) - camGlobal).norm(), 0.0, 1e-6);
}

TEST_F(VesselApi, StateQueriesRelativeToBodies) {
    // 7000 km from the Earth's centre on +x: relative position as loaded,
    // status record version 2 with the Earth as reference.
    VESSEL& a = api("A");
    VECTOR3 p;
    a.GetRelativePos(oapiGetGbodyByName(karvo::test::Text("earth")), p);
    EXPECT_DOUBLE_EQ(p.x, 7.0e6);
    VESSELSTATUS2 st{};
    st.version = 2;
    a.GetStatusEx(&st);
    EXPECT_EQ(st.version, 2u);
    EXPECT_EQ(st.rbody, oapiGetGbodyByName(karvo::test::Text("Earth")));
    EXPECT_DOUBLE_EQ(st.rpos.x, 7.0e6);
    EXPECT_EQ(a.GetGravityRef(), oapiGetGbodyByName(karvo::test::Text("EARTH")));

    // mu of GetElements is G times the reference's own mass: a circular
    // orbit about the Moon at 2000 km has a = 2000 km.
    host::Vessel& v = hv("A");
    const host::Body& moon = tw->moon();
    const double r = 2.0e6;
    const double speed = std::sqrt(host::constants::G * host::constants::moonMass / r);
    v.pos = moon.pos + host::Vec3(r, 0, 0);
    v.vel = moon.vel + host::Vec3(0, 0, speed);
    ELEMENTS el{};
    ASSERT_TRUE(a.GetElements(oapiGetGbodyByName(karvo::test::Text("moon")), el, nullptr, 0.0, FRAME_ECL));
    EXPECT_NEAR(el.a, r, 1.0);
    EXPECT_NEAR(el.e, 0.0, 1e-6);
}

TEST_F(VesselApi, OpenOrbitKeepsTheLastApoapsisAndGivesNoneInTheElements) {
    // 7000 km on +x at 8000 m/s along +z, faster than circular: periapsis
    // here, e = r v^2/mu - 1, a = r / (1 - e), ApD = a (1 + e).
    VESSEL& a = api("A");
    host::Vessel& v = hv("A");
    const double mu = host::constants::G * host::constants::earthMass;
    const double r = 7.0e6, speed = 8000.0;
    v.pos = host::Vec3(r, 0, 0);
    v.vel = host::Vec3(0, 0, speed);
    const double e = r * speed * speed / mu - 1.0;
    const double closedAp = r / (1.0 - e) * (1.0 + e);
    double ap = 0.0;
    a.GetApDist(ap);
    EXPECT_NEAR(ap, closedAp, 1e-6);
    // 12 km/s is above escape speed (10.7 km/s): the apoapsis stays as it
    // was, also after a step; the elements give none.
    v.vel = host::Vec3(0, 0, 12000.0);
    tw.step();
    a.GetApDist(ap);
    EXPECT_NEAR(ap, closedAp, 1e-6);
    ELEMENTS el{};
    ORBITPARAM prm{};
    ASSERT_TRUE(a.GetElements(nullptr, el, &prm, 0.0, FRAME_ECL));
    EXPECT_GT(el.e, 1.0);
    EXPECT_EQ(prm.ApD, 0.0);
    // Closed again: the present apoapsis.
    v.pos = host::Vec3(r, 0, 0);
    v.vel = host::Vec3(0, 0, 7700.0);
    const double e2 = r * 7700.0 * 7700.0 / mu - 1.0;
    a.GetApDist(ap);
    EXPECT_NEAR(ap, r / (1.0 - e2) * (1.0 + e2), 1e-6);
}

TEST_F(VesselApi, AddedForcesLastOneStep) {
    VESSEL& a = api("A");
    a.AddForce(_V(1, 0, 0), _V(0, 0, 1));
    ASSERT_EQ(hv("A").addedForces.size(), 1u);
    tw.step();
    EXPECT_TRUE(hv("A").addedForces.empty());
}

TEST_F(VesselApi, BankIsNinetyDegreesWhenPlusXPointsAway) {
    // AROT 0: vessel axes = global axes; the vessel sits on +x, so +x points
    // away from the Earth: n = (1, 0, 0), bank = atan2(1, 0) = +90 deg.
    EXPECT_NEAR(api("A").GetBank(), kPi / 2, 1e-12);
    EXPECT_NEAR(api("A").GetPitch(), 0.0, 1e-12);
}

TEST_F(VesselApi, BankFollowsEveryChangeOfPositionOrientationAndEarth) {
    // Read after each change (the host keeps the last answer with the state
    // it came from). n = R^T (r - rEarth) / |..|, bank = atan2(n_x, n_y).
    VESSEL& a = api("A");
    host::Vessel& v = hv("A");
    host::Body& earth = tw.world().earth();
    const host::Vec3 earth0 = earth.pos;
    ASSERT_NEAR(a.GetBank(), kPi / 2, 1e-12);
    // On +y: n = (0, 1, 0), bank 0.
    v.pos = earth0 + host::Vec3(0, 7.0e6, 0);
    EXPECT_NEAR(a.GetBank(), 0.0, 1e-12);
    // Turned 90 deg about z (rows (0, 1, 0), (-1, 0, 0), (0, 0, 1)):
    // n = R^T (0, 1, 0) = (-1, 0, 0), bank -90 deg.
    v.R << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    EXPECT_NEAR(a.GetBank(), -kPi / 2, 1e-12);
    // The Earth moved to the vessel's +x side: r = (-7e6, 0, 0),
    // n = R^T (-1, 0, 0) = (0, -1, 0), bank 180 deg.
    earth.pos = v.pos + host::Vec3(7.0e6, 0, 0);
    EXPECT_NEAR(a.GetBank(), kPi, 1e-12);
    // A change in the last bit of one element of R is a new state too.
    earth.pos = earth0;
    v.pos = earth0 + host::Vec3(7.0e6, 0, 0);
    v.R = host::Mat3::Identity();
    ASSERT_NEAR(a.GetBank(), kPi / 2, 1e-12);
    v.R(0, 1) = -0.25;  // y axis tilted towards -x: n = R^T (1, 0, 0) = (1, -0.25, 0)
    EXPECT_NEAR(a.GetBank(), std::atan2(1.0, -0.25), 1e-12);
}

TEST_F(VesselApi, HeldChildFollowsItsPointsWhenTheyMove) {
    // A at R = I holds B: A's point (0, 0, 2) along +z with reference +y,
    // B's (0, 0, -1) along -z, reference +y. The child's centre is where the
    // points meet, less B's point: read back through B's interface after
    // each change of a point.
    VESSEL& a = api("A");
    VESSEL& b = api("B");
    host::Vessel& pa = hv("A");
    pa.R = host::Mat3::Identity();
    const host::Vec3 p0 = pa.pos;
    ATTACHMENTHANDLE socket = a.CreateAttachment(false, _V(0, 0, 2), _V(0, 0, 1), _V(0, 1, 0), "S");
    ATTACHMENTHANDLE plug = b.CreateAttachment(true, _V(0, 0, -1), _V(0, 0, -1), _V(0, 1, 0), "P");
    ASSERT_TRUE(a.AttachChild(b.GetHandle(), socket, plug));
    const auto childAt = [&] {
        host::placeAttachedChildren(tw.world());
        VECTOR3 p;
        b.GetGlobalPos(p);
        return host::toVec(p);
    };
    EXPECT_NEAR((childAt() - (p0 + host::Vec3(0, 0, 3))).norm(), 0.0, 1e-9);
    // A's centre of gravity 1 m forward: its point now (0, 0, 1), A at
    // p0 + (0, 0, 1); B stays where it was.
    a.ShiftCG(_V(0, 0, 1));
    EXPECT_NEAR((childAt() - (p0 + host::Vec3(0, 0, 3))).norm(), 0.0, 1e-9);
    // B's centre of gravity 0.5 m forward: its point (0, 0, -1.5) from the
    // new centre, which sits 0.5 m further out.
    b.ShiftCG(_V(0, 0, 0.5));
    EXPECT_NEAR((childAt() - (p0 + host::Vec3(0, 0, 3.5))).norm(), 0.0, 1e-9);
    // B's reference turned to its +x: B's +x must lie along A's +y, its -z
    // along A's -z: columns (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    hv("B").attachments[0]->rot = host::Vec3(1, 0, 0);
    EXPECT_NEAR((childAt() - (p0 + host::Vec3(0, 0, 3.5))).norm(), 0.0, 1e-9);
    MATRIX3 R;
    b.GetRotationMatrix(R);
    const double expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double got[9] = {R.m11, R.m12, R.m13, R.m21, R.m22, R.m23, R.m31, R.m32, R.m33};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], expected[i], 1e-15) << "element " << i;
}

}  // namespace
