#!/usr/bin/env python3
"""Writes the meshes of the Karvo stack in the MSHX1 text format:

  Karvo.msh         the stage
  KarvoBOZ.msh      the BOZ, the ring below the stage with the ullage motors
                    and attitude thrusters
  KarvoPayload.msh  the generic payload on top of the stage
  KarvoCarrier.msh  the carrier, a launcher upper stage holding the stack on
                    its side

Usage: tools/make_karvo_mesh.py [FOLDER]   (default: addon/Meshes beside this
tool's folder)

Every mesh is in its vessel's own frame (m): +z forward (the thrust
direction), +y up, +x right.

Stage: the frame before the centre-of-gravity shift: the BOZ socket is at
z = 0, the payload socket at z = 2.78 m. The groups the nozzle animations
turn:
  30  main engine nozzle (pivot (0, 0, 1.349), gimbals in pitch and yaw)
  27, 25  turbopump housings beside the main engine (turn with the yaw gimbal)
  23  vernier at +x (pivot (0.551, 0, 0.811))
  21  vernier at -x (pivot (-0.551, 0, 0.811))
Other groups are structure.

BOZ: its plug (origin, pointing +z) sits on the stage's BOZ socket, so its
frame is the stage's frame before the shift: the ring hangs around and below
the bottom of the thrust frame (z = 0), with the two ullage motors on the
diagonal at (0.75, 0.75) and (-0.75, -0.75) and the attitude thruster pods at
+x and -y, about z = 0.2 to 0.25, where the stage places those thrusters.

Payload: the shipped scenarios put its plug at (0, 0, -1) pointing -z onto
the stage's payload socket, so its base (an adapter cone) is at z = -1 and
the body rises above it along +z.

Carrier: its point for the stage is (0, 3, 0) pointing +y; the stage hangs
on it by a point 1.1 m off its own axis, so the stack lies along the
carrier's +z axis at y = 4.1 m. The carrier's body is a cylinder of radius
2.9 m along z with a cradle under that point.

Group materials are 1-based indices into the MATERIALS list (0 would be the
simulator's default material).
"""
import math
import os
import sys

SEGMENTS = 16


def cylinder(r0, r1, z0, z1, cx=0.0, cy=0.0, n=SEGMENTS):
    """Open frustum from radius r0 at z0 to r1 at z1, around (cx, cy), its
    triangles wound to face outwards, along their normals, whichever way z
    runs."""
    verts, tris = [], []
    for k in range(n):
        a = 2 * math.pi * k / n
        c, s = math.cos(a), math.sin(a)
        verts.append((cx + r0 * c, cy + r0 * s, z0, c, s, 0.0))
        verts.append((cx + r1 * c, cy + r1 * s, z1, c, s, 0.0))
    for k in range(n):
        i0, i1 = 2 * k, 2 * k + 1
        j0, j1 = (2 * k + 2) % (2 * n), (2 * k + 3) % (2 * n)
        if z1 > z0:
            tris.append((i0, j0, i1))
            tris.append((i1, j0, j1))
        else:
            tris.append((i0, i1, j0))
            tris.append((i1, j1, j0))
    return verts, tris


def disc(r_in, r_out, z, facing, cx=0.0, cy=0.0, n=SEGMENTS):
    """Flat annulus (a full disc for r_in = 0) at z, its normal along facing * z."""
    verts, tris = [], []
    for k in range(n):
        a = 2 * math.pi * k / n
        c, s = math.cos(a), math.sin(a)
        verts.append((cx + r_in * c, cy + r_in * s, z, 0.0, 0.0, facing))
        verts.append((cx + r_out * c, cy + r_out * s, z, 0.0, 0.0, facing))
    for k in range(n):
        i0, i1 = 2 * k, 2 * k + 1
        j0, j1 = (2 * k + 2) % (2 * n), (2 * k + 3) % (2 * n)
        if facing > 0:
            tris.append((i0, i1, j0))
            tris.append((i1, j1, j0))
        else:
            tris.append((i0, j0, i1))
            tris.append((i1, j0, j1))
    return verts, tris


def box(cx, cy, cz, hx, hy, hz):
    verts, tris = [], []
    faces = [((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (0, 0, 1), (1, 0, 0)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (0, 1, 0), (1, 0, 0))]
    for n, u, v in faces:
        base = len(verts)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [cx + hx * n[0] + hx * su * u[0] + hx * sv * v[0],
                 cy + hy * n[1] + hy * su * u[1] + hy * sv * v[1],
                 cz + hz * n[2] + hz * su * u[2] + hz * sv * v[2]]
            verts.append((p[0], p[1], p[2], n[0], n[1], n[2]))
        tris.append((base, base + 1, base + 2))
        tris.append((base, base + 2, base + 3))
    return verts, tris


def merge(*parts):
    """One group from several pieces."""
    verts, tris = [], []
    for v, t in parts:
        base = len(verts)
        verts += v
        tris += [(i + base, j + base, k + base) for i, j, k in t]
    return verts, tris


# Materials: name, diffuse (= ambient) colour, specular colour and power.
MATERIALS = {
    "STRUCTURE": ((0.8, 0.8, 0.8), (0.2, 0.2, 0.2), 10),
    "ENGINE": ((0.3, 0.3, 0.3), (0.6, 0.6, 0.6), 20),
    "BOZ": ((0.45, 0.48, 0.42), (0.2, 0.2, 0.2), 10),
    "FOIL": ((0.85, 0.65, 0.2), (0.9, 0.8, 0.5), 40),
    "PANEL": ((0.15, 0.2, 0.45), (0.5, 0.5, 0.6), 30),
    "WHITE": ((0.92, 0.92, 0.9), (0.3, 0.3, 0.3), 10),
    "DARK": ((0.25, 0.25, 0.27), (0.3, 0.3, 0.3), 10),
}


def mesh_text(groups, material_names):
    """groups: list of (label, material name, (verts, tris))."""
    out = ["MSHX1", "GROUPS %d" % len(groups)]
    for g, (label, material, (verts, tris)) in enumerate(groups):
        out.append("LABEL %s" % label)
        out.append("MATERIAL %d" % (material_names.index(material) + 1))
        out.append("TEXTURE 0")
        out.append("GEOM %d %d ; group %d" % (len(verts), len(tris), g))
        for x, y, z, nx, ny, nz in verts:
            out.append("%.4f %.4f %.4f %.4f %.4f %.4f" % (x, y, z, nx, ny, nz))
        for i, j, k in tris:
            out.append("%d %d %d" % (i, j, k))
    out.append("MATERIALS %d" % len(material_names))
    out += material_names
    for name in material_names:
        (r, g, b), (sr, sg, sb), power = MATERIALS[name]
        out += ["MATERIAL %s" % name,
                "%g %g %g 1" % (r, g, b), "%g %g %g 1" % (r, g, b),
                "%g %g %g 1 %g" % (sr, sg, sb, power), "0 0 0 1"]
    out.append("TEXTURES 0")
    return "\n".join(out) + "\n"


def stage_groups():
    # Group indices are fixed: the stage's nozzle animations name them.
    g = []
    # Structure: tank, interstage rings, payload adapter, stringers.
    g.append(("TANK", "STRUCTURE", cylinder(1.0, 1.0, 1.40, 2.60)))
    g.append(("TANK_DOME_TOP", "STRUCTURE", cylinder(1.0, 0.45, 2.60, 2.78)))
    g.append(("TANK_DOME_BOTTOM", "STRUCTURE", cylinder(0.45, 1.0, 1.30, 1.40)))
    g.append(("THRUST_FRAME", "STRUCTURE", cylinder(1.05, 1.05, 0.00, 1.40)))
    g.append(("PAYLOAD_ADAPTER", "STRUCTURE", cylinder(0.45, 0.40, 2.78, 2.95)))
    for k in range(16):
        a = 2 * math.pi * k / 16
        g.append(("STRINGER_%02d" % k, "STRUCTURE",
                  box(1.06 * math.cos(a), 1.06 * math.sin(a), 0.7, 0.03, 0.03, 0.7)))
    g.append(("VERNIER_MINUS_X", "ENGINE", cylinder(0.05, 0.02, 0.55, 0.811, cx=-0.551)))    # 21
    g.append(("VERNIER_MOUNT_MINUS_X", "STRUCTURE", box(-0.551, 0.0, 0.85, 0.05, 0.05, 0.04)))
    g.append(("VERNIER_PLUS_X", "ENGINE", cylinder(0.05, 0.02, 0.55, 0.811, cx=0.551)))      # 23
    g.append(("VERNIER_MOUNT_PLUS_X", "STRUCTURE", box(0.551, 0.0, 0.85, 0.05, 0.05, 0.04)))
    g.append(("TURBOPUMP_A", "ENGINE", box(0.25, 0.0, 1.15, 0.08, 0.08, 0.12)))              # 25
    g.append(("ENGINE_MOUNT", "STRUCTURE", cylinder(0.2, 0.2, 1.349, 1.40)))
    g.append(("TURBOPUMP_B", "ENGINE", box(-0.25, 0.0, 1.15, 0.08, 0.08, 0.12)))             # 27
    g.append(("FEED_LINE_A", "STRUCTURE", box(0.12, 0.12, 1.30, 0.02, 0.02, 0.05)))
    g.append(("FEED_LINE_B", "STRUCTURE", box(-0.12, -0.12, 1.30, 0.02, 0.02, 0.05)))
    g.append(("MAIN_NOZZLE", "ENGINE", cylinder(0.45, 0.12, 0.40, 1.349)))                   # 30
    assert g[30][0] == "MAIN_NOZZLE" and g[21][0] == "VERNIER_MINUS_X"
    return g, ["STRUCTURE", "ENGINE"]


def boz_groups():
    g = []
    # The ring: 0.75 m tall, from 0.45 m below the stage's bottom to 0.30 m
    # up around it; the engine fires through its opening (radius 0.9 m).
    g.append(("RING_OUTER", "BOZ", cylinder(1.15, 1.15, -0.45, 0.30, n=24)))
    g.append(("RING_INNER", "BOZ", cylinder(0.90, 0.90, -0.45, 0.30, n=24)))
    g.append(("RING_BOTTOM", "BOZ", disc(0.90, 1.15, -0.45, -1, n=24)))
    g.append(("RING_TOP", "BOZ", disc(0.90, 1.15, 0.30, 1, n=24)))
    # Ullage motors on the diagonal, nozzles pointing down (-z).
    for label, sign in (("ULLAGE_1", 1), ("ULLAGE_2", -1)):
        c = sign * 1.25 / math.sqrt(2)
        g.append((label, "DARK", merge(box(c, c, 0.05, 0.12, 0.12, 0.25),
                                       cylinder(0.10, 0.04, -0.45, -0.20, cx=c, cy=c, n=12))))
    # Attitude thruster pods at +x and -y.
    g.append(("ATTITUDE_POD_A", "DARK", box(1.22, 0.0, 0.20, 0.08, 0.14, 0.12)))
    g.append(("ATTITUDE_POD_B", "DARK", box(0.0, -1.22, 0.20, 0.14, 0.08, 0.12)))
    # Propellant tanks inside the ring, in the two quadrants the motors leave free.
    for label, (x, y) in (("TANK_1", (0.72, -0.72)), ("TANK_2", (-0.72, 0.72))):
        g.append((label, "WHITE", merge(cylinder(0.05, 0.16, -0.40, -0.25, cx=x, cy=y, n=12),
                                        cylinder(0.16, 0.16, -0.25, 0.05, cx=x, cy=y, n=12),
                                        cylinder(0.16, 0.05, 0.05, 0.20, cx=x, cy=y, n=12))))
    return g, ["BOZ", "DARK", "WHITE"]


def payload_groups():
    g = []
    # Adapter cone over the stage's payload adapter (which ends 0.17 m above
    # the socket), then an eight-sided bus, a top deck with a dish antenna,
    # and two folded solar arrays against the +x and -x sides.
    g.append(("ADAPTER", "STRUCTURE", merge(cylinder(0.46, 0.70, -1.00, -0.75, n=24),
                                            disc(0.0, 0.70, -0.75, -1, n=24))))
    g.append(("BUS", "FOIL", merge(cylinder(0.85, 0.85, -0.75, 0.75, n=8),
                                   disc(0.0, 0.85, -0.75, -1, n=8))))
    g.append(("TOP_DECK", "STRUCTURE", disc(0.0, 0.85, 0.75, 1, n=8)))
    g.append(("ANTENNA_MAST", "STRUCTURE", cylinder(0.06, 0.06, 0.75, 1.00, n=8)))
    g.append(("ANTENNA_DISH", "WHITE", merge(cylinder(0.08, 0.55, 1.00, 1.20, n=24),
                                             disc(0.0, 0.55, 1.20, 1, n=24))))
    g.append(("ARRAY_PLUS_X", "PANEL", box(0.90, 0.0, 0.0, 0.04, 0.55, 0.70)))
    g.append(("ARRAY_MINUS_X", "PANEL", box(-0.90, 0.0, 0.0, 0.04, 0.55, 0.70)))
    return g, ["STRUCTURE", "FOIL", "PANEL", "WHITE"]


def carrier_groups():
    g = []
    # A launcher upper stage 2.9 m in radius: tank section from z = -7 to 5,
    # forward dome and equipment bay, engine and its skirt aft. The cradle
    # under the stage's point (0, 3, 0) reaches up to y = 2.98.
    # The dark bands are sections of the body itself (never a second skin
    # over it), so no two surfaces lie on top of each other.
    g.append(("BODY", "WHITE", merge(cylinder(2.9, 2.9, -7.0, -5.4, n=32), cylinder(2.9, 2.9, -5.0, 3.6, n=32),
                                     cylinder(2.9, 2.9, 4.0, 5.0, n=32))))
    g.append(("FORWARD_DOME", "WHITE", merge(cylinder(2.9, 1.4, 5.0, 6.2, n=32), disc(0.0, 1.4, 6.2, 1, n=32))))
    g.append(("AFT_BULKHEAD", "DARK", disc(0.0, 2.9, -7.0, -1, n=32)))
    g.append(("ENGINE_SKIRT", "DARK", cylinder(2.9, 2.2, -7.0, -7.6, n=32)))
    g.append(("ENGINE_NOZZLE", "ENGINE", cylinder(1.3, 0.5, -9.4, -7.3, n=24)))
    g.append(("BAND_FORWARD", "DARK", cylinder(2.9, 2.9, 3.6, 4.0, n=32)))
    g.append(("BAND_AFT", "DARK", cylinder(2.9, 2.9, -5.4, -5.0, n=32)))
    g.append(("CRADLE", "STRUCTURE", merge(box(0.0, 2.90, -1.0, 0.35, 0.08, 0.5),
                                           box(0.0, 2.90, 1.5, 0.35, 0.08, 0.5),
                                           box(0.0, 2.94, 0.25, 0.12, 0.04, 1.3))))
    return g, ["WHITE", "DARK", "ENGINE", "STRUCTURE"]


MESHES = {
    "Karvo.msh": stage_groups,
    "KarvoBOZ.msh": boz_groups,
    "KarvoPayload.msh": payload_groups,
    "KarvoCarrier.msh": carrier_groups,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "addon", "Meshes")
    for name, make in MESHES.items():
        groups, materials = make()
        with open(os.path.join(folder, name), "w") as f:
            f.write(mesh_text(groups, materials))


if __name__ == "__main__":
    main()
