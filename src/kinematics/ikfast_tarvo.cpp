/*
 * Finds the joint vectors with which the six-axis arm reaches a given pose, and computes the pose
 * of a given joint vector. ComputeIk reduces the pose to equations whose roots each fix joints 1,
 * 2 and 6 as half tangents. For each root, solveRoot gets joint 4 up to its sign from an arc
 * cosine, and wristCandidates adds joints 3 and 5 from the frame quantities of that root. A
 * candidate enters the caller's list after ComputeFk has reproduced the target from it and no
 * equal solution is there yet. The functions here keep no state between calls.
 */
#include "kinematics/ikfast_tarvo.h"

#include <array>
#include <cmath>
#include <vector>

#include "kinematics/ikfast_guards.h"
#include "kinematics/ikfast_tarvo_bounded_list.h"
#include "kinematics/ikfast_tarvo_equations.h"
#include "kinematics/ikfast_tarvo_model.h"
#include "kinematics/ikfast_tarvo_roots.h"

namespace ikfast_tarvo {
namespace {

constexpr double IKFAST_SOLUTION_THRESH = 1e-6;
// Bound for the joint-4 residual and for each pose residual on its own, lengths and direction
// cosines alike.
constexpr double IKFAST_EVALCOND_THRESH = 0.03;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717959;
constexpr double kHalfPi = 1.5707963267949;

// Radians around 0 and pi. It must stay wider than IKFAST_SOLUTION_THRESH, so that every joint-4
// value refused by the sine test in wristCandidates falls into one of the two windows.
constexpr double kSpecialAngleThresh = 5e-6;

// MD5 of ikfast_tarvo_model.txt.
constexpr char kKinematicsHash[] =
    "<robot:GenericRobot - TVR5-Q800-H4T3N4P (862b9bd31779cfe263a80d09eb815263)>";

using namespace detail;

// Angle of a half tangent with its cosine and sine, brought into [-pi, pi].
struct Angle {
  double value = std::nan("");
  double c = 0, s = 0;
};

// With t = tan(angle / 2), cosine and sine follow without trigonometric calls: t = 1 gives c = 0
// and s = 1, a quarter turn. An infinite t stands for half a turn and takes the other branch, as
// the quotients would be NaN.
Angle fromHalfTangent(double t) {
  Angle a;
  a.value = 2 * std::atan(t);
  if (std::isinf(t)) {
    a.c = std::cos(a.value);
    a.s = std::sin(a.value);
  } else {
    a.c = (1 - t * t) / (1 + t * t);
    a.s = 2 * t / (1 + t * t);
  }
  return a;
}

// One turn is added or taken off at most, so the input has to lie within three half turns of zero.
// Joint 3 can reach that limit: q2 = pi and phi = -pi with a negative sin q4 give 3 pi, which
// becomes pi.
Angle fromValue(double value) {
  if (value > kPi) {
    value -= kTwoPi;
  } else if (value < -kPi) {
    value += kTwoPi;
  }
  return Angle{value, std::cos(value), std::sin(value)};
}

// Comparing cosines and sines instead of values makes pi and -pi equal.
bool sameAngles(const Angle* x, const Angle* y, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::fabs(x[i].c - y[i].c) > IKFAST_SOLUTION_THRESH ||
        std::fabs(x[i].s - y[i].s) > IKFAST_SOLUTION_THRESH) {
      return false;
    }
  }
  return true;
}

// One joint's value with its index and count bytes.
struct JointValue {
  Angle angle;
  unsigned char index = 255, second = 255, count = 255;
};

// Drops, for each kept entry in order, the first later one with the same angles; the dropped
// entry's number becomes the kept one's second index.
template <typename Entry, std::size_t N, typename Angles, typename OnDuplicate>
void dropDuplicates(BoundedList<Entry, N>& entries, int count, Angles angles,
                    OnDuplicate onDuplicate) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (sameAngles(angles(entries[i]), angles(entries[j]), count)) {
        onDuplicate(entries[i], entries[j]);
        entries.erase(j);
        // A kept entry has room for one second index, so it absorbs one duplicate. Of three equal
        // entries the third stays in the list, and alreadyFound has to reject its solutions.
        break;
      }
    }
  }
}

// Joints 1, 2 and 6 of one root.
struct ArmRoot {
  std::array<Angle, 3> angles;  // joint 1, joint 2, joint 6
  // Position among the results of findRoots, counting those skipped as NaN.
  int number = 0;
  int duplicate = -1;
};

// Frame quantities of one root that joints 3 to 5 are solved from.
struct RootFrame {
  Vec3 x1, z1, x5, y5;
  Vec3 upperArm;  // shoulder to elbow
  Vec3 forearm;   // elbow to wrist centre
};

// Turning the target's x6 and y6 back by joint 6 gives x5 and y5. q2 is passed separately because
// wristCandidates also tries elbow positions other than the root's own.
RootFrame frameOf(const Target& t, const ArmRoot& root, double q2) {
  const Angle& q1 = root.angles[0];
  const Angle& q6 = root.angles[2];
  RootFrame f;
  f.x1 = {q1.c, q1.s, 0};
  f.z1 = {-q1.s, q1.c, 0};
  f.y5 = combine(q6.s, t.x6, q6.c, t.y6);
  f.x5 = combine(q6.c, t.x6, -q6.s, t.y6);
  const double theta2 = q2 + kShoulderOffset;
  f.upperArm = {kUpperArm * std::cos(theta2) * q1.c, kUpperArm * std::cos(theta2) * q1.s,
                -kUpperArm * std::sin(theta2)};
  // The joint-5 offset runs along z4 = -y5, so taking it off the wrist point adds kD5 times y5.
  const Vec3 wrist = combine(1, t.pw, kD5, f.y5);
  f.forearm = combine(1, wrist, -1, f.upperArm);
  return f;
}

// Residual of the joint-4 sign: the forearm across the joint-5 axis is d4 sin q4.
double joint4Residual(const RootFrame& f, double s4) {
  return -dot(f.forearm, cross(f.y5, f.z1)) - kD4 * s4;  // z4 = -y5
}

// Joint 3 from the joint-5 axis, which lies along x3 scaled by sin q4.
bool joint3FromAxis(const RootFrame& f, double q2, double s4, double& q3) {
  const CheckValue flip = IKPowWithIntegerCheck(IKsign(s4), -1);
  const double zx = -dot(f.x1, f.y5);
  const double zy = f.y5[2];
  const CheckValue phi = IKatan2WithCheck(zy, zx);
  if (!flip.valid || !phi.valid) return false;
  // A negative sin q4 reverses the projected axis, and the bracket then takes half a turn off phi;
  // with flip = 1 it leaves phi alone. Joint 3 turns against joint 2, so x3 points at q2 - q3 in
  // the arm plane and the offset common to both joints cancels.
  q3 = q2 - (phi.value - kHalfPi + kHalfPi * flip.value);
  return true;
}

// x3 from the forearm, which is a3 x3 + d4 z3 whatever joint 4.
Vec3 x3FromForearm(const RootFrame& f) {
  const double vx = dot(f.forearm, f.x1);
  const double vy = -f.forearm[2];
  // The arm plane is treated as complex, with x1 real and downwards imaginary. For a3 = 3, d4 = 4
  // and a forearm of (3, -4), cx = (9 + 16) / 25 = 1 and cy = (-12 + 12) / 25 = 0, so x3 equals
  // x1. The result has unit length only if the forearm has its true length.
  const double norm = kA3 * kA3 + kD4 * kD4;
  const double cx = (vx * kA3 - vy * kD4) / norm;  // v / (a3 - i d4)
  const double cy = (vy * kA3 + vx * kD4) / norm;
  return {cx * f.x1[0], cx * f.x1[1], -cy};
}

// Along z1, x5 measures sin q4 cos q5 and -z6 measures sin q4 sin q5, so their angle is joint 5,
// half a turn off when sin q4 is negative. Fails for sin q4 = 0, where both measures vanish.
bool joint5FromAxis(const RootFrame& f, const Target& t, double s4, double& q5) {
  const CheckValue flip = IKPowWithIntegerCheck(IKsign(s4), -1);
  const CheckValue angle = IKatan2WithCheck(-dot(f.z1, t.z6), dot(f.z1, f.x5));
  if (!flip.valid || !angle.valid) return false;
  q5 = angle.value - kHalfPi + kHalfPi * flip.value;
  return true;
}

// Joint 5 from x4 = cos q4 x3 + sin q4 z1.
bool joint5FromX4(const RootFrame& f, const Target& t, const Vec3& x3, double c4, double s4,
                  double& q5) {
  // No factor sin q4 enters here, so this also holds with joint 4 at 0 or pi, once x3 is known.
  const Vec3 x4 = combine(c4, x3, s4, f.z1);
  const CheckValue angle = IKatan2WithCheck(-dot(x4, t.z6), dot(x4, f.x5));
  if (!angle.valid) return false;
  q5 = angle.value;
  return true;
}

bool nearAngle(double angle, double value) {
  // Folds the difference to the nearest whole turn: for -pi against pi it is 2 pi, 3 pi modulo 2
  // pi leaves pi, and the result is 0.
  return std::fabs(-kPi + IKfmod(kPi + std::fabs(angle - value), kTwoPi)) < kSpecialAngleThresh;
}

bool poseMatches(const Target& t, const double q[6]) {
  IkReal trans[3], rot[9];
  ComputeFk(q, trans, rot);
  // The rotation is stored by rows, so z6 is at 2, 5, 8 and x6 starts at 0, 3.
  const double residuals[8] = {trans[0] - t.p[0], trans[1] - t.p[1], trans[2] - t.p[2],
                               rot[2] - t.z6[0],  rot[5] - t.z6[1],  rot[8] - t.z6[2],
                               rot[0] - t.x6[0],  rot[3] - t.x6[1]};
  for (double r : residuals) {
    if (std::fabs(r) > IKFAST_EVALCOND_THRESH) return false;
  }
  return true;
}

// fmul and freeind keep their defaults, which makes foffset the whole joint value.
ikfast::IkSingleDOFSolutionBase<IkReal> entryOf(const JointValue& joint) {
  ikfast::IkSingleDOFSolutionBase<IkReal> entry;
  entry.foffset = joint.angle.value;
  entry.maxsolutions = joint.count;
  entry.indices[0] = joint.index;
  entry.indices[1] = joint.second;
  return entry;
}

// Model angles of joint 2 that put the elbow at the forearm's length from the wrist centre.
BoundedList<double, 2> elbowJoint2(const RootFrame& f) {
  const Vec3 wrist = combine(1, f.forearm, 1, f.upperArm);
  const double px = dot(wrist, f.x1);
  const double py = -wrist[2];
  const double rho = px * px + py * py;
  // Intersects the circles of upper arm and forearm. With both 5 long and the wrist at (8, 0), rho
  // = 64, along = 32 and across = 576, so the elbows lie at (4, 3) and (4, -3).
  const double along = (rho + kUpperArm * kUpperArm - kA3 * kA3 - kD4 * kD4) / 2;
  const double across = kUpperArm * kUpperArm * rho - along * along;
  // No elbow exists when the wrist is out of reach, and none is determined when it sits on the
  // shoulder. rho is a squared length, so the bound means a distance of 0.001.
  if (rho < IKFAST_SOLUTION_THRESH || across < 0) return {};
  BoundedList<double, 2> out;
  for (double side : {1.0, -1.0}) {
    const double ex = (along * px - side * std::sqrt(across) * py) / rho;
    const double ey = (along * py + side * std::sqrt(across) * px) / rho;
    out.push_back(std::atan2(ey, ex) - kShoulderOffset);
  }
  return out;
}

struct WristCandidate {
  double q2, q3, q4, q5;
};

// Joints 3 and 5 of one root and joint-4 value. With joint 4 at 0 or pi, the joint-5 axis lies
// along joint 2's and fixes no elbow: joint 2 then comes from the two elbow positions.
BoundedList<WristCandidate, 2> wristCandidates(const Target& t, const ArmRoot& root, double q4) {
  const RootFrame f = frameOf(t, root, root.angles[1].value);
  const double s4 = std::sin(q4);
  BoundedList<WristCandidate, 2> out;
  WristCandidate c{root.angles[1].value, 0, q4, 0};
  // The regular case yields one candidate and keeps the root's joint 2. If either axis direction
  // is undefined, control falls through to the special angles, and the result stays empty unless
  // joint 4 is near one of them.
  if (std::fabs(s4) >= IKFAST_SOLUTION_THRESH && joint3FromAxis(f, c.q2, s4, c.q3) &&
      joint5FromAxis(f, t, s4, c.q5)) {
    out.push_back(c);
    return out;
  }
  for (double special : {0.0, kPi}) {
    if (!nearAngle(q4, special)) continue;
    for (double q2 : elbowJoint2(f)) {
      // Upper arm and forearm depend on joint 2, so the frame has to be rebuilt for each elbow.
      const RootFrame elbow = frameOf(t, root, q2);
      const Vec3 x3 = x3FromForearm(elbow);
      const CheckValue phi = IKatan2WithCheck(-x3[2], dot(x3, elbow.x1));
      // Joint 4 is set to exactly 0 or pi, matching the zero sine passed to joint5FromX4.
      WristCandidate s{q2, 0, special, 0};
      if (!phi.valid || !joint5FromX4(elbow, t, x3, std::cos(special), 0, s.q5)) continue;
      s.q3 = q2 - phi.value;
      out.push_back(s);
    }
    break;
  }
  return out;
}

bool alreadyFound(const ikfast::IkSolutionListBase<IkReal>& solutions, const double q[6]) {
  IkReal other[6];
  for (std::size_t i = 0; i < solutions.GetNumSolutions(); ++i) {
    const ikfast::IkSolutionBase<IkReal>& solution = solutions.GetSolution(i);
    if (solution.GetDOF() != 6) continue;  // none of this solver's
    // Null free values are fine for this solver's entries, whose freeind is -1.
    solution.GetSolution(other, nullptr);
    bool same = true;
    for (int j = 0; j < 6 && same; ++j) {
      // The remainder ignores whole turns, so pi and -pi count as the same joint value.
      same = std::fabs(std::remainder(other[j] - q[j], kTwoPi)) < IKFAST_SOLUTION_THRESH;
    }
    if (same) return true;
  }
  return false;
}

// The list a call fills, and the joints each solution passes to it in.
struct Output {
  ikfast::IkSolutionListBase<IkReal>& solutions;
  std::vector<ikfast::IkSingleDOFSolutionBase<IkReal>> joints;
};

// Adds each wrist solution of one root and joint-4 candidate whose pose matches the target.
void solveWrist(const Target& t, const ArmRoot& root, const JointValue& joint4, Output& output) {
  const BoundedList<WristCandidate, 2> candidates = wristCandidates(t, root, joint4.angle.value);
  for (std::size_t n = 0; n < candidates.size(); ++n) {
    const WristCandidate& c = candidates[n];
    JointValue joint1, joint2, joint3, joint4Fixed = joint4, joint5, joint6;
    joint1.angle = root.angles[0];
    joint2.angle = candidates.size() > 1 ? fromValue(c.q2) : root.angles[1];
    joint3.angle = fromValue(c.q3);
    joint4Fixed.angle = fromValue(c.q4);
    joint5.angle = fromValue(c.q5);
    joint6.angle = root.angles[2];
    const double q[6] = {joint1.angle.value,      joint2.angle.value, joint3.angle.value,
                         joint4Fixed.angle.value, joint5.angle.value, joint6.angle.value};
    // With joint 4 at 0 or pi, roots that differ in joint 2 alone lead to the same two elbows;
    // alreadyFound keeps the later copies out.
    if (!poseMatches(t, q) || alreadyFound(output.solutions, q)) continue;
    // IkSolution::Validate demands an index below the count, so root numbers have to stay under
    // 16.
    joint1.count = 16;
    joint1.index = static_cast<unsigned char>(root.number);
    joint2.count = static_cast<unsigned char>(candidates.size() > 1 ? 2 : 1);
    joint2.index = static_cast<unsigned char>(n);
    joint6.count = 1;
    joint6.index = 0;
    joint3.count = joint5.count = 1;
    joint3.index = joint5.index = 0;
    // The number of the merged root travels as second index, from which GetSolutionIndices derives
    // a further solution number.
    if (root.duplicate >= 0) {
      joint1.second = static_cast<unsigned char>(root.duplicate);
      joint2.second = joint6.second = 0;
    }
    // GetSolution writes values by position, so the entries must stand in joint order.
    output.joints = {entryOf(joint1),      entryOf(joint2), entryOf(joint3),
                     entryOf(joint4Fixed), entryOf(joint5), entryOf(joint6)};
    output.solutions.AddSolution(output.joints, {});
  }
}

void solveRoot(const Target& t, const ArmRoot& root, Output& output) {
  const Angle& q1 = root.angles[0];
  // The wrist point's distance from the arm plane, scaled by the joint-5 offset, is the cosine of
  // joint 4.
  const double k = (q1.c * t.pw[1] - q1.s * t.pw[0]) * kInverseD5;
  BoundedList<JointValue, 2> candidates;
  if (std::isnan(k)) {
    JointValue zero;
    zero.angle = fromValue(0);
    zero.index = 0;
    // An undefined cosine still gets one attempt, with joint 4 at 0.
    candidates.push_back(zero);
  } else if (k >= -1 - IKFAST_SINCOS_THRESH && k <= 1 + IKFAST_SINCOS_THRESH) {
    const double angle = IKacos(k);
    for (unsigned char i = 0; i < 2; ++i) {
      JointValue value;
      value.angle = fromValue(i == 0 ? angle : -angle);
      value.index = i;
      candidates.push_back(value);
    }
  }
  // At k = 1 both signs give 0, at k = -1 they give pi and -pi; either pair becomes one candidate
  // with second index 1.
  dropDuplicates(
      candidates, 1, [](const JointValue& v) { return &v.angle; },
      [](JointValue& kept, const JointValue& dropped) { kept.second = dropped.index; });
  const RootFrame f = frameOf(t, root, root.angles[1].value);
  for (JointValue& candidate : candidates) {
    candidate.count = 2;
    // The arc cosine leaves the sign open. Where one sign fits exactly, the other is off by 2 d4
    // sin q4, so near sin q4 = 0 both pass and the later checks decide.
    if (std::fabs(joint4Residual(f, candidate.angle.s)) > IKFAST_EVALCOND_THRESH) continue;
    solveWrist(t, root, candidate, output);
  }
}

}  // namespace

// Empties the list first, so earlier solutions are lost even when the call returns false.
bool ComputeIk(const IkReal* eetrans, const IkReal* eerot, const IkReal* /*pfree*/,
               ikfast::IkSolutionListBase<IkReal>& solutions) {
  solutions.Clear();
  const Target t = makeTarget(eetrans, eerot);
  BoundedList<ArmRoot, Roots::capacity()> roots;
  int number = 0;
  for (const Triple& triple : findRoots(equationCoefficients(t))) {
    // Counted before the NaN test, so that a skipped root still uses up its number.
    const int current = number++;
    if (std::isnan(triple.lambda) || std::isnan(triple.u) || std::isnan(triple.w)) continue;
    ArmRoot root;
    root.angles = {fromHalfTangent(triple.lambda), fromHalfTangent(triple.u),
                   fromHalfTangent(triple.w)};
    // Only the value is wrapped; cosine and sine do not change with a whole turn and stay as
    // computed from the half tangent.
    for (Angle& angle : root.angles) angle = Angle{fromValue(angle.value).value, angle.c, angle.s};
    root.number = current;
    roots.push_back(root);
  }
  dropDuplicates(
      roots, 3, [](const ArmRoot& r) { return r.angles.data(); },
      [](ArmRoot& kept, const ArmRoot& dropped) { kept.duplicate = dropped.number; });
  Output output{solutions, {}};
  output.joints.reserve(6);
  for (const ArmRoot& root : roots) solveRoot(t, root, output);
  return solutions.GetNumSolutions() > 0;
}

bool ComputeIk2(const IkReal* eetrans, const IkReal* eerot, const IkReal* pfree,
                ikfast::IkSolutionListBase<IkReal>& solutions, void* /*userdata*/) {
  return ComputeIk(eetrans, eerot, pfree, solutions);
}

// Multiplies the six link transforms, with r and p holding the pose so far. The twists are
// multiples of a quarter turn, so their cosines and sines are entered as exact 0, 1 or -1. The
// rotation is written by rows.
void ComputeFk(const IkReal* j, IkReal* eetrans, IkReal* eerot) {
  struct Row {
    double theta, d, a, ca, sa;
  };
  const Row rows[6] = {{j[0], kD1, 0, 0, -1},
                       {j[1] + kShoulderOffset, 0, kUpperArm, -1, 0},
                       {j[2] + kShoulderOffset, 0, kA3, 0, -1},
                       {j[3], kD4, 0, 0, 1},
                       {j[4], kD5, 0, 0, -1},
                       {j[5], kD6, 0, 1, 0}};
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double p[3] = {0, 0, 0};
  for (const Row& row : rows) {
    const double ct = std::cos(row.theta), st = std::sin(row.theta);
    const double link[3][4] = {{ct, -st * row.ca, st * row.sa, row.a * ct},
                               {st, ct * row.ca, -ct * row.sa, row.a * st},
                               {0, row.sa, row.ca, row.d}};
    double next[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k)
        next[i][k] = r[i][0] * link[0][k] + r[i][1] * link[1][k] + r[i][2] * link[2][k];
      // Needs the rotation from before this link, so r may be replaced only after this loop.
      p[i] += r[i][0] * link[0][3] + r[i][1] * link[1][3] + r[i][2] * link[2][3];
    }
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r[i][k] = next[i][k];
  }
  for (int i = 0; i < 3; ++i) {
    eetrans[i] = p[i];
    for (int k = 0; k < 3; ++k) eerot[3 * i + k] = r[i][k];
  }
}

int GetNumFreeParameters() { return 0; }
// Null goes with the count of zero free parameters; callers must not read through it.
int* GetFreeParameters() { return nullptr; }
int GetNumJoints() { return 6; }
int GetIkRealSize() { return sizeof(IkReal); }
const char* GetIkFastVersion() { return "0x1000004b"; }
int GetIkType() { return 0x67000001; }
const char* GetKinematicsHash() { return kKinematicsHash; }

}  // namespace ikfast_tarvo
