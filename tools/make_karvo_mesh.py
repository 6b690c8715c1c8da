#!/usr/bin/env python3
"""Writes addon/Meshes/Karvo.msh, the stage's mesh in the MSHX1 text format.

Mesh frame = the stage's vessel frame before the centre-of-gravity shift:
+z is the thrust direction, the BOZ socket is at z = 0, the payload socket at
z = 2.78 m. The groups the attitude autopilot turns:
  30  main engine nozzle (pivot (0, 0, 1.349), gimbals in pitch and yaw)
  27, 25  turbopump housings beside the main engine (turn with the yaw gimbal)
  23  vernier at +x (pivot (0.551, 0, 0.811))
  21  vernier at -x (pivot (-0.551, 0, 0.811))
Other groups are structure. Usage: tools/make_karvo_mesh.py > addon/Meshes/Karvo.msh
"""
import math

SEGMENTS = 16


def cylinder(r0, r1, z0, z1, cx=0.0, cy=0.0, n=SEGMENTS):
    """Open frustum from radius r0 at z0 to r1 at z1, around (cx, cy)."""
    verts, tris = [], []
    for k in range(n):
        a = 2 * math.pi * k / n
        c, s = math.cos(a), math.sin(a)
        verts.append((cx + r0 * c, cy + r0 * s, z0, c, s, 0.0))
        verts.append((cx + r1 * c, cy + r1 * s, z1, c, s, 0.0))
    for k in range(n):
        i0, i1 = 2 * k, 2 * k + 1
        j0, j1 = (2 * k + 2) % (2 * n), (2 * k + 3) % (2 * n)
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


def main():
    groups = {}
    # Structure: tank, interstage rings, payload adapter, stringers.
    groups[0] = ("TANK", cylinder(1.0, 1.0, 1.40, 2.60))
    groups[1] = ("TANK_DOME_TOP", cylinder(1.0, 0.45, 2.60, 2.78))
    groups[2] = ("TANK_DOME_BOTTOM", cylinder(0.45, 1.0, 1.30, 1.40))
    groups[3] = ("THRUST_FRAME", cylinder(1.05, 1.05, 0.00, 1.40))
    groups[4] = ("PAYLOAD_ADAPTER", cylinder(0.45, 0.40, 2.78, 2.95))
    for k in range(5, 21):
        a = 2 * math.pi * (k - 5) / 16
        groups[k] = ("STRINGER_%02d" % (k - 5), box(1.06 * math.cos(a), 1.06 * math.sin(a), 0.7, 0.03, 0.03, 0.7))
    groups[21] = ("VERNIER_MINUS_X", cylinder(0.05, 0.02, 0.55, 0.811, cx=-0.551))
    groups[22] = ("VERNIER_MOUNT_MINUS_X", box(-0.551, 0.0, 0.85, 0.05, 0.05, 0.04))
    groups[23] = ("VERNIER_PLUS_X", cylinder(0.05, 0.02, 0.55, 0.811, cx=0.551))
    groups[24] = ("VERNIER_MOUNT_PLUS_X", box(0.551, 0.0, 0.85, 0.05, 0.05, 0.04))
    groups[25] = ("TURBOPUMP_A", box(0.25, 0.0, 1.15, 0.08, 0.08, 0.12))
    groups[26] = ("ENGINE_MOUNT", cylinder(0.2, 0.2, 1.349, 1.40))
    groups[27] = ("TURBOPUMP_B", box(-0.25, 0.0, 1.15, 0.08, 0.08, 0.12))
    groups[28] = ("FEED_LINE_A", box(0.12, 0.12, 1.30, 0.02, 0.02, 0.05))
    groups[29] = ("FEED_LINE_B", box(-0.12, -0.12, 1.30, 0.02, 0.02, 0.05))
    groups[30] = ("MAIN_NOZZLE", cylinder(0.45, 0.12, 0.40, 1.349))

    out = ["MSHX1", "GROUPS %d" % len(groups)]
    for g in range(len(groups)):
        label, (verts, tris) = groups[g]
        out.append("LABEL %s" % label)
        out.append("MATERIAL %d" % (1 if g in (21, 23, 25, 27, 30) else 0))
        out.append("TEXTURE 0")
        out.append("GEOM %d %d ; group %d" % (len(verts), len(tris), g))
        for x, y, z, nx, ny, nz in verts:
            out.append("%.4f %.4f %.4f %.4f %.4f %.4f" % (x, y, z, nx, ny, nz))
        for i, j, k in tris:
            out.append("%d %d %d" % (i, j, k))
    out += ["MATERIALS 2", "STRUCTURE", "ENGINE",
            "MATERIAL STRUCTURE", "0.8 0.8 0.8 1", "0.8 0.8 0.8 1", "0.2 0.2 0.2 1 10", "0 0 0 1",
            "MATERIAL ENGINE", "0.3 0.3 0.3 1", "0.3 0.3 0.3 1", "0.6 0.6 0.6 1 20", "0 0 0 1",
            "TEXTURES 0"]
    print("\n".join(out))


if __name__ == "__main__":
    main()
