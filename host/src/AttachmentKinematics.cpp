// Placeholder.
#include "karvohost/AttachmentKinematics.h"

namespace karvo::host {
void placeChild(const Vessel&, const Attachment&, Vessel&, const Attachment&) {}
Vec3 separationVelocity(const Vessel& parent, const Attachment&, double) { return parent.vel; }
}  // namespace karvo::host
