#include "modelling/kinematics/chainfksolveracc_recursive.h"

namespace KDL {

#ifdef ZFK_DEFINE_FK_ACC_DESTRUCTOR
// This orocos-kdl declares the base's pure virtual destructor without exporting a definition.
ChainFkSolverAcc::~ChainFkSolverAcc() {}
#endif

namespace {

// Motion of a segment's tip relative to its base, expressed in the base frame.
struct RelativeMotion {
  Frame pose;
  Twist velocity;
  Twist acceleration;
};

RelativeMotion SegmentMotion(const Segment& segment, double q, double qdot, double qdotdot) {
  const Joint& joint = segment.getJoint();
  // Joint-to-tip offset at joint value 0, turned by the joint's rotation at q.
  const Vector r = joint.pose(q).M * segment.getFrameToTip().p;
  const Twist ta = joint.twist(qdotdot);
  const Twist tv = joint.twist(qdot);
  const Vector& alpha = ta.rot;
  const Vector& omega = tv.rot;
  // For a slide alpha and omega are zero: its tip has the slide's own acceleration.
  const Vector linear = ta.vel + alpha * r + omega * (omega * r);
  return {segment.pose(q), segment.twist(q, qdot), Twist(linear, alpha)};
}

// The moving frame `parent` carrying a child that moves relative to it.
FrameAcc Compose(const FrameAcc& parent, const RelativeMotion& child) {
  const Rotation& r1 = parent.M.R;
  const Vector& w1 = parent.M.w;
  const Vector& dw1 = parent.M.dw;
  const Vector rho = r1 * child.pose.p;
  const Vector w2 = r1 * child.velocity.rot;
  const Vector v2 = r1 * child.velocity.vel;

  FrameAcc out;
  out.M.R = r1 * child.pose.M;
  out.M.w = w1 + w2;
  out.M.dw = dw1 + w1 * w2 + r1 * child.acceleration.rot;
  out.p.p = parent.p.p + rho;
  out.p.v = parent.p.v + w1 * rho + v2;
  out.p.dv =
      parent.p.dv + dw1 * rho + w1 * (w1 * rho) + 2.0 * (w1 * v2) + r1 * child.acceleration.vel;
  return out;
}

}  // namespace

ChainFkSolverAcc_recursive::ChainFkSolverAcc_recursive(const Chain& chain) : chain_(chain) {}

ChainFkSolverAcc_recursive::~ChainFkSolverAcc_recursive() = default;

int ChainFkSolverAcc_recursive::JntToCart(const JntArrayAcc& q_in, FrameAcc& out, int segmentNr) {
  out = FrameAcc(Frame::Identity(), Twist::Zero(), Twist::Zero());
  const unsigned nj = chain_.getNrOfJoints();
  const int ns = static_cast<int>(chain_.getNrOfSegments());
  if (q_in.q.rows() != nj || q_in.qdot.rows() != nj || q_in.qdotdot.rows() != nj) return -1;
  const int segments = segmentNr < 0 ? ns : segmentNr;
  if (segments > ns) return -1;

  unsigned j = 0;
  for (int i = 0; i < segments; ++i) {
    const Segment& segment = chain_.getSegment(i);
    RelativeMotion motion;
    if (segment.getJoint().getType() == Joint::None) {
      motion = {segment.pose(0.0), segment.twist(0.0, 0.0), Twist::Zero()};
    } else {
      motion = SegmentMotion(segment, q_in.q(j), q_in.qdot(j), q_in.qdotdot(j));
      ++j;
    }
    out = Compose(out, motion);
  }
  return 0;
}

int ChainFkSolverAcc_recursive::JntToCart(const JntArrayAcc&, std::vector<FrameAcc>&, int) {
  return -1;
}

}  // namespace KDL
