#!/usr/bin/env python3
"""Derives the closed-form inertial regressors of the linear inverse dynamics and writes them as
straight-line C++ (zfk_algo/src/modelling/dynamics/regressors/), with the payload-coefficient
formulas of each arm for the tests (zfk_algo/test/support/load_coefficients.cpp).

A developer's tool: needs python3-sympy (scripts/setup --dev). Neither the build nor CI runs it.

Derivation, per arm:
- Each link j has a parameter frame at its joint (the base of chain segment j turned by the
  joint), oriented like the segment; the last link's frame is turned like the flange. Standard
  parameters: the inertia tensor about the frame origin (XX, XY, XZ, YY, YZ, ZZ), the first
  moments (MX, MY, MZ) and the mass M.
- Grouping, from the tip down: of link j (joint axis a, chosen perpendicular e) the part that a
  turn about a leaves alone - the inertia I_ee·(1 - a·aᵀ), the first moment along a and the mass -
  moves onto link j-1 as a body fixed there. What stays, and is identifiable, forms the block:
    middle link: [I_pp - I_ee, XY, XZ, I_aa, YZ, M_p, M_e]   (p the third axis)
    last link:   [I_pp - I_ee, XY, XZ, YZ, I_aa, M_p, M_e]
    first link:  [ZZ] or, where gravity has x and y components, [ZZ, MX, MY].
  The regressor column of a kept parameter is that of its standard parameter.
- A link whose joint is parallel to the next one's takes [I_aa, XY, XZ, YZ, -(I_pp - I_ee), M_e,
  M_p], and the first such link's I_pp - I_ee is taken off block 0: with them a flange payload
  enters as the payload tables of these arms expect (the first entry loses a2²·m).
- A flange payload (mass, first moments and inertia about the flange origin, in flange axes)
  is added to the last link and grouped with it; its coefficients in the listed entries are the
  payload-coefficient formulas.
- The regressor is the Newton-Euler recursion over the parameter frames, unrolled into
  assignments with zeros propagated: one sine and one cosine per joint, products and sums.
"""

import os
import re
import subprocess
import sys

import sympy as sp

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REGRESSOR_DIR = os.path.join(ROOT, "zfk_algo", "src", "modelling", "dynamics", "regressors")
COEFF_FILE = os.path.join(ROOT, "zfk_algo", "test", "support", "load_coefficients.cpp")

PARAMS = ["XX", "XY", "XZ", "YY", "YZ", "ZZ", "MX", "MY", "MZ", "M"]
AXES = {"x": 0, "y": 1, "z": 2}
INERTIA_INDEX = {(0, 0): "XX", (0, 1): "XY", (0, 2): "XZ", (1, 1): "YY", (1, 2): "YZ", (2, 2): "ZZ"}
MOMENT = ["MX", "MY", "MZ"]


def inertia_name(i, k):
    return INERTIA_INDEX[(min(i, k), max(i, k))]


def rot(axis, angle_c, angle_s):
    c, s = angle_c, angle_s
    if axis == "x":
        return sp.Matrix([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return sp.Matrix([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return sp.Matrix([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def rot_z_pi():
    return rot("z", -1, 0)


def rot_y_half_pi():
    return rot("y", 0, 1)


class Arm:
    """joints: axis per joint; tips: (rotation, translation) of segments 0..n; lengths: symbol ->
    DH vector index; eliminated: axis e per joint; parallel_blocks: the blocks of links whose
    joint is parallel to the next one's."""

    def __init__(self, name, function, joints, tips, lengths, gravity, eliminated,
                 parallel_blocks, load, coefficients):
        self.name = name
        self.function = function
        self.joints = joints
        self.tips = tips
        self.lengths = lengths
        self.gravity = gravity
        self.eliminated = eliminated
        self.parallel_blocks = parallel_blocks
        self.load = load
        self.coefficients = coefficients
        # Block -> {position: (name, {kept name: coefficient})}: combinations that keep a payload
        # out of entries its list does not name.
        self.overrides = {}

    @property
    def n(self):
        return len(self.joints)


def cross(a, b):
    return sp.Matrix([a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                      a[0] * b[1] - a[1] * b[0]])


def skew(v):
    return sp.Matrix([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])


class Code:
    """Straight-line assignments: every composite value becomes a named temporary."""

    def __init__(self):
        self.lines = []
        self.count = 0

    def bind(self, expr):
        expr = sp.sympify(expr)
        if expr.is_Atom or (expr.is_Mul and len(expr.args) == 2 and expr.args[0].is_Number and
                            expr.args[1].is_Atom):
            return expr
        name = sp.Symbol("t%d" % self.count)
        self.count += 1
        self.lines.append((name, expr))
        return name

    def vec(self, v):
        return sp.Matrix([self.bind(e) for e in v])


def link_frames(arm):
    """Per link: rotation (with the joint turned) and origin of its frame in the previous one, and
    its joint axis in its own frame."""
    n = arm.n
    frames = []
    for j in range(n):
        tip_rot, tip_pos = arm.tips[j]
        extra = arm.tips[n][0] if j == n - 1 else sp.eye(3)
        axis = sp.Matrix([0, 0, 0])
        axis[AXES[arm.joints[j]]] = 1
        frames.append((tip_rot, extra, tip_pos, extra.T * axis))
    return frames


def natural_grouping(arm, frames):
    """The kept parameters of every link (name, standard column, value) with their values as
    expressions in the standard parameters and the payload."""
    n = arm.n
    std = [{p: sp.Symbol("%s%d" % (p, j + 1)) for p in PARAMS} for j in range(n)]
    load = {p: sp.Symbol("L_" + p) for p in PARAMS}
    acc = [dict(s) for s in std]
    for p in PARAMS:
        acc[n - 1][p] = acc[n - 1][p] + load[p]
    kept = [None] * n
    for j in range(n - 1, -1, -1):
        values = acc[j]
        tip_rot, extra, tip_pos, axis = frames[j]
        a = [k for k in range(3) if axis[k] != 0][0]
        if j == 0:
            block = [("ZZ1", "ZZ", values["ZZ"])]
            if arm.gravity == "whole":
                block += [("MX1", "MX", values["MX"]), ("MY1", "MY", values["MY"])]
            kept[0] = block
            break
        e = AXES[arm.eliminated[j]]
        p_axis = [k for k in range(3) if k not in (a, e)][0]
        diag = lambda k: values[inertia_name(k, k)]
        c = diag(e)
        name = lambda base: "%s%d" % (base, j + 1)
        first = (name("R" + inertia_name(p_axis, p_axis)), inertia_name(p_axis, p_axis),
                 diag(p_axis) - c)
        axis_inertia = (name(inertia_name(a, a)), inertia_name(a, a), diag(a))
        products = [(name(q), q, values[q]) for q in ("XY", "XZ", "YZ")]
        moments = [(name(MOMENT[k]), MOMENT[k], values[MOMENT[k]]) for k in (p_axis, e)]
        if j == n - 1:
            kept[j] = [first] + products + [axis_inertia] + moments
        else:
            kept[j] = [first, products[0], products[1], axis_inertia, products[2]] + moments
        # The part a turn about the axis leaves alone, carried onto link j-1.
        a_vec = sp.Matrix([1 if k == a else 0 for k in range(3)])
        inertia = c * (sp.eye(3) - a_vec * a_vec.T)
        moment = values[MOMENT[a]] * a_vec
        mass = values["M"]
        r = tip_rot * extra
        inertia = r * inertia * r.T
        moment = r * moment
        pos = tip_pos
        inertia = (inertia + mass * ((pos.T * pos)[0] * sp.eye(3) - pos * pos.T) +
                   2 * (pos.T * moment)[0] * sp.eye(3) - pos * moment.T - moment * pos.T)
        moment = moment + mass * pos
        below = acc[j - 1]
        for (i, k), q in INERTIA_INDEX.items():
            below[q] = below[q] + inertia[i, k]
        for k in range(3):
            below[MOMENT[k]] = below[MOMENT[k]] + moment[k]
        below["M"] = below["M"] + mass
    return kept, load


def final_layout(arm, kept):
    """The parameter vector as (name, {kept name: coefficient}) in block order."""
    layout = []
    for j, block in enumerate(kept):
        entries = [(k[0], {k[0]: 1}) for k in block]
        if j == 0 and arm.parallel_blocks:
            first2 = kept[1][0][0]
            entries[0] = ("ZZ1-" + first2, {"ZZ1": 1, first2: -1})
        if j in arm.parallel_blocks:
            # [I_aa, XY, XZ, YZ, -(I_pp - I_ee), M_e, M_p]
            first, xy, xz, axis, yz, moment_p, moment_e = [k[0] for k in block]
            entries = [(axis, {axis: 1}), (xy, {xy: 1}), (xz, {xz: 1}), (yz, {yz: 1}),
                       ("-" + first, {first: -1}), (moment_e, {moment_e: 1}),
                       (moment_p, {moment_p: 1})]
        for index, entry in arm.overrides.get(j, {}).items():
            entries[index] = entry
        layout += entries
    return layout


def regressor(arm, frames, code, needed):
    """Standard-parameter columns of every joint torque: {(row, link, param): expr}."""
    n = arm.n
    c = [sp.Symbol("c%d" % j) for j in range(n)]
    s = [sp.Symbol("s%d" % j) for j in range(n)]
    qd = [sp.Symbol("qd%d" % j) for j in range(n)]
    qdd = [sp.Symbol("qdd%d" % j) for j in range(n)]
    g = [sp.Symbol("g%d" % k) for k in range(3)]
    if arm.gravity == "z":
        g[0] = g[1] = 0
    w = sp.zeros(3, 1)
    dw = sp.zeros(3, 1)
    acc = -sp.Matrix(g)
    links = []
    for j in range(n):
        tip_rot, extra, tip_pos, axis = frames[j]
        joint = rot(arm.joints[j], c[j], s[j])
        r = sp.Matrix(3, 3, [code.bind(e) for e in (tip_rot * joint * extra)])
        acc = code.vec(r.T * (acc + cross(dw, tip_pos) + cross(w, cross(w, tip_pos))))
        w_in = code.vec(r.T * w)
        w = code.vec(w_in + qd[j] * axis)
        dw = code.vec(r.T * dw + cross(w_in, qd[j] * axis) + qdd[j] * axis)
        links.append((r, tip_pos, axis, w, dw, acc))
    # Wrench columns of link i's parameters about its own origin, in its frame.
    def own_wrench(w, dw, acc, params):
        cols = {}
        for p in params:
            J = sp.zeros(3, 3)
            ms = sp.zeros(3, 1)
            m = 0
            if p in MOMENT:
                ms[MOMENT.index(p)] = 1
            elif p == "M":
                m = 1
            else:
                for (i, k), q in INERTIA_INDEX.items():
                    if q == p:
                        J[i, k] = J[k, i] = 1
            force = m * acc + cross(dw, ms) + cross(w, cross(w, ms))
            torque = J * dw + cross(w, J * w) + cross(ms, acc)
            cols[p] = (code.vec(force), code.vec(torque))
        return cols
    columns = {}
    wrenches = {}
    for i in range(n):
        _, _, _, w_i, dw_i, acc_i = links[i]
        wrenches[i] = own_wrench(w_i, dw_i, acc_i, needed[i])
    for i in range(n):
        current = dict(wrenches[i])
        for j in range(i, -1, -1):
            axis = links[j][2]
            for p, (force, torque) in current.items():
                columns[(j, i, p)] = code.bind((axis.T * torque)[0])
            if j == 0:
                break
            r, pos = links[j][0], links[j][1]
            moved = {}
            for p, (force, torque) in current.items():
                f = code.vec(r * force)
                moved[p] = (f, code.vec(r * torque + cross(pos, f)))
            current = moved
    return columns


def derive(arm):
    frames = link_frames(arm)
    kept, load = natural_grouping(arm, frames)
    layout = final_layout(arm, kept)
    code = Code()
    needed = [sorted({k[1] for k in block}) for block in kept]
    columns = regressor(arm, frames, code, needed)
    names = [k[0] for block in kept for k in block]
    column_of = {k[0]: (j, k[1]) for j, block in enumerate(kept) for k in block}
    # p = T·β over the kept parameters β; the regressor of p is Y_β·T⁻¹.
    T = sp.zeros(len(layout), len(names))
    for r_index, (_, combo) in enumerate(layout):
        for name, coeff in combo.items():
            T[r_index, names.index(name)] = coeff
    T_inv = T.inv()
    rows = []
    for row in range(arm.n):
        entries = []
        for col in range(len(layout)):
            expr = 0
            for b, name in enumerate(names):
                if T_inv[b, col] == 0:
                    continue
                link, param = column_of[name]
                expr += T_inv[b, col] * columns.get((row, link, param), 0)
            entries.append(expr)
        rows.append(entries)
    values = {k[0]: k[2] for block in kept for k in block}
    payload = [sp.expand(sum(coeff * values[name] for name, coeff in combo.items()))
               for _, combo in layout]
    payload = [sum(e.coeff(load[p]) * load[p] for p in PARAMS) for e in payload]
    return code, rows, payload, load, layout


def used_lines(code, outputs):
    needed = set()
    for e in outputs:
        needed |= {a for a in sp.sympify(e).free_symbols if a.name.startswith("t")}
    keep = []
    for name, expr in reversed(code.lines):
        if name in needed:
            keep.append((name, expr))
            needed |= {a for a in expr.free_symbols if a.name.startswith("t")}
    return list(reversed(keep))


def cxx(expr, arm):
    subs = {}
    for sym, index in arm.lengths.items():
        subs[sym] = sp.Symbol("dh[%d]" % index)
    text = sp.ccode(sp.sympify(expr).xreplace(subs))
    # Squares as products; every other power is an error of the derivation.
    text = re.sub(r"pow\(([^(),]+), 2\)", r"(\1 * \1)", text)
    assert "pow(" not in text, text
    return text


def write_regressor(arm, code, rows, layout):
    outputs = [e for row in rows for e in row]
    lines = used_lines(code, outputs)
    n = arm.n
    body = []
    for j in range(n):
        body.append("  const double c%d = std::cos(q[%d]);" % (j, j))
        body.append("  const double s%d = std::sin(q[%d]);" % (j, j))
        body.append("  const double qd%d = qd[%d];" % (j, j))
        body.append("  const double qdd%d = qdd[%d];" % (j, j))
    grav = range(3) if arm.gravity == "whole" else [2]
    for k in grav:
        body.append("  const double g%d = gravity[%d];" % (k, k))
    computed = ["  const double %s = %s;" % (name, cxx(expr, arm)) for name, expr in lines]
    cols = len(layout)
    for j, row in enumerate(rows):
        for k, e in enumerate(row):
            computed.append("  y[%d] = %s;" % (j * cols + k, cxx(e, arm)))
    # Inputs that no expression reads are left out.
    used = set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", "\n".join(computed)))
    body = [line for line in body if line.split()[2] in used] + computed
    header = ("// Generated by scripts/generate_regressors.py; do not edit.\n"
              "// %s: %d joints, %d inertial parameters per row:\n" % (arm.name, n, cols))
    for k in range(0, cols, 6):
        header += "//  " + ", ".join("%d %s" % (i, layout[i][0])
                                     for i in range(k, min(cols, k + 6))) + "\n"
    text = header + ("#include <cmath>\n\n#include \"modelling/dynamics/regressors/regressors.h\"\n\n"
                     "namespace Model::regressors {\n\n"
                     "void %s(const double* q, const double* qd, const double* qdd, "
                     "const double* dh, const double* gravity, double* y) {\n" % arm.function)
    text += "\n".join(body) + "\n}\n\n}  // namespace Model::regressors\n"
    path = os.path.join(REGRESSOR_DIR, arm.file_name)
    with open(path, "w") as out:
        out.write(text)
    clang_format(path)


def clang_format(path):
    try:
        subprocess.run(["clang-format", "-i", path], check=True)
    except FileNotFoundError:
        pass


def coefficient_formulas(arm, payload, load, layout):
    """C_k per the arm's payload list, checked against the derived payload part."""
    formulas = [None] * arm.coefficients
    listed = set()
    for index, terms in arm.load:
        listed.add(index)
        expr = payload[arm.inertial_index(index)]
        covered = 0
        for quantity, coefficient, sign in terms:
            value = expr.coeff(load[quantity])
            if coefficient is None:
                assert sp.simplify(value - sign) == 0, (arm.name, index, quantity, value)
            else:
                formula = sp.simplify(sign * value)
                assert formulas[coefficient] is None or \
                    sp.simplify(formulas[coefficient] - formula) == 0, (arm.name, coefficient)
                formulas[coefficient] = formula
            covered += value * load[quantity]
        rest = sp.expand(expr - covered)
        for q in ("XY", "XZ", "YZ"):
            rest = rest.subs(load[q], 0)
        assert rest == 0, (arm.name, index, rest)
    for k, expr in enumerate(payload):
        wf = arm.wf_index(k)
        if wf in listed:
            continue
        rest = expr
        for q in ("XY", "XZ", "YZ"):
            if (wf, q) in arm.products:
                formulas[arm.products[(wf, q)]] = expr.coeff(load[q])
            rest = rest.subs(load[q], 0)
        assert sp.expand(rest) == 0, (arm.name, k, layout[k][0], expr)
    for k, f in enumerate(formulas):
        assert f is not None, (arm.name, "C_%d" % k)
    return formulas


def wf_index_of(first_block, k):
    block = 0 if k < first_block else 1 + (k - first_block) // 7
    return k + 3 * block


def m(*indices, first=0):
    return [(index, [("M", first + k, 1)]) for k, index in enumerate(indices)]


Z = sp.zeros(3, 1)


def v(x, y, z):
    return sp.Matrix([x, y, z])


a2, d2, d4, d5, d6, dse, dew, dwf = sp.symbols("a2 d2 d4 d5 d6 dse dew dwf")
I3 = sp.eye(3)

COLLABORATIVE = Arm(
    "six-axis collaborative arm", "Collaborative6", list("zyyzyz"),
    [(I3, Z), (I3, Z), (I3, v(0, 0, a2)), (I3, v(0, 0, d4)), (I3, Z), (I3, v(0, 0, d6)), (I3, Z)],
    {a2: 1, d4: 9, d6: 11}, "z", [None, "z", "z", "y", "z", "y"], {1},
    m(0, 4, 8, 9, 14, 17, 20) + [
        (34, [("YY", 7, 1), ("MZ", 8, 1), ("M", 9, 1)]),
        (37, [("YY", 10, 1), ("MZ", 11, 1), ("M", 12, 1)]),
        (40, [("MZ", 13, 1), ("M", 14, 1)]),
        (44, [("XX", 15, 1), ("YY", 16, 1)]),
        (48, [("ZZ", 20, 1)]), (49, [("MX", 21, 1)]), (50, [("MY", 22, 1)])],
    23)
COLLABORATIVE.products = {(45, "XY"): 17, (46, "XZ"): 18, (47, "YZ"): 19}
COLLABORATIVE.file_name = "collaborative_6.cpp"


def general_load(first, extra_mass):
    c = first
    entries = m(*extra_mass)
    c = len(extra_mass)
    return entries + [
        (36, [("YY", c, 1), ("MZ", c + 1, 1), ("M", c + 2, 1)]),
        (39, [("YY", c + 3, 1), ("MZ", c + 4, 1), ("M", c + 5, 1)]),
        (42, [("MZ", c + 6, 1), ("M", c + 7, 1)]),
        (46, [("XX", c + 8, 1), ("YY", c + 9, 1)]),
        (47, [("XY", c + 10, 1)]), (48, [("XZ", c + 11, 1)]), (49, [("YZ", c + 12, 1)]),
        (50, [("ZZ", c + 13, 1)]), (51, [("MX", c + 14, 1)]), (52, [("MY", c + 15, 1)])]


RZ = rot_z_pi()
GENERAL = Arm(
    "six-axis general arm", "General6", list("zyyzyz"),
    [(I3, Z), (I3, Z), (RZ, v(0, 0, a2)), (I3, v(0, 0, d4)), (I3, v(0, d5, 0)),
     (I3, v(0, 0, d6)), (RZ, Z)],
    {a2: 1, d4: 9, d5: 10, d6: 11}, "whole", [None, "z", "z", "y", "z", "y"], {1},
    general_load(0, (0, 6, 10, 11, 16, 19, 22, 26, 29, 32)), 26)
GENERAL.products = {}
GENERAL.file_name = "general_6.cpp"

GENERAL_OFFSET = Arm(
    "six-axis general arm with a joint-2 offset", "General6WithOffset", list("zyyzyz"),
    [(I3, Z), (I3, v(0, d2, 0)), (RZ, v(0, 0, a2)), (I3, v(0, 0, d4)), (I3, v(0, d5, 0)),
     (I3, v(0, 0, d6)), (RZ, Z)],
    {a2: 1, d2: 7, d4: 9, d5: 10, d6: 11}, "whole", [None, "z", "z", "y", "z", "y"], {1},
    general_load(0, (0, 2, 6, 10, 11, 16, 19, 22, 26, 29, 32)), 27)
GENERAL_OFFSET.products = {}
GENERAL_OFFSET.file_name = "general_6_offset.cpp"

ARM_ANGLE = Arm(
    "seven-axis arm", "ArmAngle7", list("zyzyzyz"),
    [(I3, Z), (I3, Z), (I3, v(0, 0, dse)), (I3, Z), (I3, v(0, 0, dew)), (I3, Z),
     (I3, v(0, 0, dwf)), (I3, Z)],
    {dse: 9, dew: 11, dwf: 13}, "whole", [None, "z", "y", "z", "y", "z", "y"], set(),
    m(6, 9, 12, 26, 29, 32) + [
        (46, [("YY", 6, 1), ("MZ", 7, 1), ("M", 8, 1)]),
        (49, [("YY", 9, 1), ("MZ", 10, 1), ("M", 11, 1)]),
        (52, [("MZ", 12, 1), ("M", 13, 1)]),
        (56, [("XX", 14, 1), ("YY", 15, 1)]),
        (60, [("ZZ", 19, 1)]), (61, [("MX", 20, 1)]), (62, [("MY", 21, 1)])],
    22)
ARM_ANGLE.products = {(57, "XY"): 16, (58, "XZ"): 17, (59, "YZ"): 18}
ARM_ANGLE.file_name = "arm_angle_7.cpp"

a1, a3 = sp.symbols("a1 a3")
SPHERICAL = Arm(
    "six-axis spherical-wrist arm", "SphericalWrist6", list("zyyxyx"),
    [(I3, Z), (I3, v(a1, 0, 0)), (I3, v(0, 0, a2)), (I3, v(d4, 0, a3)), (I3, Z),
     (I3, v(d6, 0, 0)), (rot_y_half_pi(), Z)],
    {a1: 1, a2: 2, a3: 3, d4: 9, d6: 11}, "z", [None, "z", "z", "y", "x", "y"], {1},
    m(0, 4, 8, 9, 14, 17, 19, 20) + [
        (34, [("M", 8, 1), ("MZ", 11, 1), ("YY", 16, 1)]),
        (37, [("M", 9, 1), ("MZ", 12, 1), ("YY", 17, 1)]),
        (40, [("M", 10, 1), ("MZ", 13, 1)]),
        (44, [("XX", 18, 1), ("YY", 19, -1)]),
        (48, [("ZZ", 19, 1)]), (49, [("MX", 14, -1)]), (50, [("MY", 15, -1)])],
    20)
SPHERICAL.products = {}
SPHERICAL.file_name = "spherical_wrist_6.cpp"
# The elbow offset gives link 3 a product of inertia from the wrist's mass; with the first
# moment toward the wrist it cancels.
SPHERICAL.overrides = {2: {2: ("XZ3+a3*MX3", {"XZ3": 1, "MX3": a3})}}

lateral = sp.Symbol("lateral")
OFFSET_WRIST = Arm(
    "six-axis offset-wrist arm", "OffsetWrist6", list("zxxxzx"),
    [(I3, Z), (I3, v(lateral, 0, 0)), (I3, v(0, 0, a2)), (I3, v(0, 0, a3)), (I3, Z),
     (I3, v(d6, 0, d5)), (rot_y_half_pi(), Z)],
    {a2: 1, a3: 9, lateral: 10, d5: 11, d6: 5}, "z", [None, "z", "z", "z", "x", "x"], {1, 2},
    m(0, 4, 6, 8, 9, 14, 16, 18, 19, 24, 27, 30) + [
        (34, [("M", 12, 1), ("MZ", 15, 1), ("XX", None, 1)]),
        (37, [("M", 13, 1), ("MZ", 16, 1), ("XX", None, 1)]),
        (40, [("M", 14, 1), ("MZ", 17, 1)]),
        (44, [("YY", None, 1), ("XX", None, -1)]),
        (48, [("ZZ", None, 1)]), (49, [("MY", 18, 1)]), (50, [("MX", 19, -1)])],
    20)
OFFSET_WRIST.products = {}
OFFSET_WRIST.file_name = "offset_wrist_6.cpp"
# The wrist offset d5 gives link 5 a product of inertia from the flange's mass; with the first
# moment toward the flange it cancels.
OFFSET_WRIST.overrides = {4: {2: ("XZ5+d5*MX5", {"XZ5": 1, "MX5": d5})}}

ARMS = {"1": SPHERICAL, "2": OFFSET_WRIST, "10": COLLABORATIVE, "16": GENERAL, "17": GENERAL_OFFSET, "9": ARM_ANGLE}
TYPE_NAMES = {"1": "kSphericalWrist6", "2": "kOffsetWrist6", "10": "kCollaborative6", "16": "kGeneral6", "17": "kGeneral6WithoutDh",
              "9": "kArmAngle7"}


def main():
    selected = sys.argv[1:] or list(ARMS)
    formulas = {}
    for key in ARMS:
        arm = ARMS[key]
        code, rows, payload, load, layout = derive(arm)
        first_block = 1 if arm.gravity == "z" else 3
        arm.wf_index = lambda k, fb=first_block: wf_index_of(fb, k)
        arm.inertial_index = lambda wf, fb=first_block: next(
            k for k in range(len(layout)) if wf_index_of(fb, k) == wf)
        formulas[key] = coefficient_formulas(arm, payload, load, layout)
        if key in selected:
            write_regressor(arm, code, rows, layout)
            print("wrote", arm.file_name, len(code.lines), "temporaries")
    text = ("// Generated by scripts/generate_regressors.py; do not edit.\n"
            "#include \"load_coefficients.h\"\n\n#include <cmath>\n\nnamespace zfk_test {\n\n"
            "std::vector<double> LoadCoefficients(Model::MechUnitType type, "
            "const std::vector<double>& dh) {\n  switch (type) {\n")
    for key, arm in ARMS.items():
        values = ",\n        ".join(cxx(f, arm) for f in formulas[key])
        text += "    case Model::%s:\n      return {%s};\n" % (TYPE_NAMES[key], values)
    text += "    default:\n      return {};\n  }\n}\n\n}  // namespace zfk_test\n"
    with open(COEFF_FILE, "w") as out:
        out.write(text)
    clang_format(COEFF_FILE)


if __name__ == "__main__":
    main()
