// Placeholder until the ERFA ephemeris lands.
#include "karvohost/Ephemeris.h"

namespace karvo::host {
namespace {
class FixedEphemeris final : public Ephemeris {
public:
    BodyState moon(double) override { return {Vec3(3.844e8, 0, 0), Vec3(0, 0, 1022.0)}; }
    BodyState sun(double) override { return {Vec3(-1.496e11, 0, 0), Vec3(0, 0, -29780.0)}; }
};
}  // namespace
std::unique_ptr<Ephemeris> makeErfaEphemeris() { return std::make_unique<FixedEphemeris>(); }
}  // namespace karvo::host
