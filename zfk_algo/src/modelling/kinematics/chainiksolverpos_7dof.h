// Closed-form position inverse kinematics of a seven-axis arm whose redundancy is resolved by
// the arm angle: the rotation of the plane through shoulder, elbow and wrist centre about the
// shoulder-wrist line, measured from a reference plane.
//
// The arm: seven revolute joints with DH frames Rz(q_i)·Tz(d_i)·Rx(α_i), all a_i = 0,
// α = (-90°, 90°, -90°, 90°, -90°, 90°, 0) and d = (d_bs, 0, d_se, 0, d_ew, 0, d_wf). Axes 1-3
// meet in the shoulder point, axes 5-7 in the wrist centre, joint 4 is the elbow. The chain
// behind the FK solver is assumed to have this structure; it is not checked.
//
// Joints are numbered 1 … 7 in the comments; joint j sits at index j - 1 of every array. Every
// operation needs seven rows in its joint vectors and in the solver's limit arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace Model {

class ChainIkSolverPos_7dof : public ChainIkSolverPosAnalytical {
 public:
  // Branch of a solution (signs of joints 2, 4 and 6) and the reference shoulder angle of the
  // position it was taken from. A theta2_ref below -10 selects the first reference candidate of
  // ComputeArmAngleCoeffs, above 10 the second.
  struct ArmAngleConf {
    int32_t gc2 = 1;
    int32_t gc4 = 1;
    int32_t gc6 = 1;
    double theta2_ref = 0.0;
  };

  // Ten triples (a, b, c), each the function a·sin ψ + b·cos ψ + c of the arm angle, then the
  // elbow angle θ4 at entry 30. Triples: 0 q2 = gc2·acos(·), 3 q6 = gc6·acos(·), then the
  // numerator and denominator of q1 = atan2 (6, 9), q3 (12, 15), q5 (18, 21) and q7 (24, 27).
  using ArmAngleCoeffs = std::array<double, 31>;

  // Whole turns taken off each joint of a start position to bring it into [-π, π].
  using AxisScope = std::array<int32_t, 7>;

  // An interval of arm angles, rad.
  struct ArmAngleInterval {
    double low;
    double high;
  };
  // Intervals in the order they were produced, together a subset of [-π, π].
  using ArmAngleIntervalList = std::vector<ArmAngleInterval>;

  // Copies the name and the limits (unclamped) and keeps `fk`, which computes the flange frame
  // and must outlive the solver. Lengths from `dims`: d_bs = rd[2] + rd[5], d_se = rd[8],
  // d_ew = rd[14], d_wf = rd[20] + rd[23].
  ChainIkSolverPos_7dof(const std::string& name, KDL::ChainFkSolverPos_recursive* fk,
                        const KDL::JntArray& q_min, const KDL::JntArray& q_max, RobDimensions dims);
  ~ChainIkSolverPos_7dof() override;

  // The solution for p_in (flange frame, arm angle p_in.m_psi) on the branch of q_init, on
  // q_init's turns. 0 success; -1 sizes or a start that is not finite; -2 the start's arm angle
  // is undefined; -3 the solution is not a number (out of reach); -4 / -5 a joint would jump by
  // π/2 … π from a start outside / inside [-π, π]; -6 a limit (error text names the joint);
  // -7 the elbow angle is outside joint 4's limits; -8 near-singular start or stretched elbow.
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // The solution on the branch of conf (cf2, cf4, cf6 in 0 … 3: positive joint) whose joint 7
  // lies in quadrant cf7, inside the limits; of the two reference planes' solutions, the one
  // nearer the upper limits (the second on a tie). Both reach the frame, but only one measures
  // its arm angle from JntToArmAngle's plane. -1: none.
  int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                        KDL::JntArray& q_out) override;
  // Of the sixteen branch and reference combinations, the admissible one nearest to q_init
  // whose arm angle is p_in's (arm angles compared modulo 2π). -1: none (or sizes); -8: the
  // elbow angle is not reachable.
  int CartToJntNearest(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                       KDL::JntArray& q_out) override;
  // Quarter-turn numbers cf1 … cf7 and branch bits cfx (4: shoulder behind, 2: q4 < 0,
  // 1: q6 < 0) of q, whose flange frame is `flange`. 0; -1 (conf untouched) when q has not
  // seven rows or a joint is not finite.
  int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& flange, ConfData& conf) override;
  // psi is written only on success.
  bool JntToArmAngle(const KDL::JntArray& q, double& psi) override;
  // out[0], out[1]: the interval of arm angles around q's own that keeps q's flange frame and
  // branch inside the limits, cut at ±π; bounds beyond ±π are clamped there. Where a joint's
  // curve is singular, its range comes from cutting [-π, π] and testing each interval rather
  // than from the bound roots. Untouched on any failure.
  void GetArmAngleRange(const KDL::JntArray& q, double* out) override;
  // Seven rows each; joint 4's limits are clamped to [-π, π].
  bool SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max) override;
  // Not provided: -1.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;

  // Closed-form steps.
  // Arm angle and branch of q, whose flange frame is `flange`. False for a folded elbow with
  // equal upper arm and forearm, or when q has not seven rows; psi and conf.theta2_ref are then
  // not written.
  bool JntToArmAngleConf(const KDL::JntArray& q, const KDL::Frame& flange, ArmAngleConf& conf,
                         double& psi);
  // Coefficients for the target frame on conf's branch. 0; -7 when the elbow angle is outside
  // joint 4's limits (error text set); -8 when the elbow would be stretched or folded.
  int ComputeArmAngleCoeffs(const GeneralizedFrame& target, const ArmAngleConf& conf,
                            ArmAngleCoeffs& k);
  // The joints at arm angle psi, each in [-π, π]. False (q untouched) unless q has seven rows.
  bool CoeffsToJnt(const ArmAngleConf& conf, const double& psi, const ArmAngleCoeffs& k,
                   KDL::JntArray& q);
  // The same, but taking the other shoulder (wrist) branch when that keeps joint 1 (joint 5)
  // within 1.5 rad of q_cur, and keeping q_cur's joints where the branch is singular.
  bool CoeffsToJntNearest(const KDL::JntArray& q_cur, const ArmAngleConf& conf, const double& psi,
                          const ArmAngleCoeffs& k, KDL::JntArray& q);
  // Arm angle and branch of q without its flange frame; agrees with JntToArmAngleConf.
  bool Solve_CurPsi_Conf(const KDL::JntArray& q, ArmAngleConf& conf, double& psi);
  // Shoulder, elbow or wrist within 0.5° of a singular position. A vector without seven rows
  // counts as singular.
  bool IsNearSingular(const KDL::JntArray& q);

 protected:
  // Brings joint 7 into the quadrant conf.cf7 by at most one full turn (about 1° of tolerance
  // at the quadrant borders); false when it cannot.
  static bool MatchJoint7Quadrant(KDL::JntArray& q, const ConfData& conf);
  // Sum of the absolute joint differences.
  static double JntDistance(const KDL::JntArray& a, const KDL::JntArray& b);
  // Index of the candidate CartToJntWithConf returns: the one with the smaller limit margin,
  // the second on a tie; -1 when neither is valid.
  static int PreferSmallerMargin(bool first_valid, double first_margin, bool second_valid,
                                 double second_margin);

  // Admissible arm-angle range.
  // Intersection of the per-joint intervals that contain psi. 0; -105 a joint has no admissible
  // arm angle; -106 psi lies outside a joint's intervals, or the common part is empty.
  static int ArmAngleIntervals(const double& psi, const ArmAngleCoeffs& k,
                               const KDL::JntArray& lower, const KDL::JntArray& upper, double* out);
  // Arm angles at which acos(a·sin ψ + b·cos ψ + c), taken with the sign of the branch the
  // bounds describe, lies within [lower, upper]. 0, or -1 when there are none.
  static int CosJointIntervals(ArmAngleIntervalList& out, double a, double b, double c,
                               double lower, double upper);
  // Arm angles at which atan2(numerator, denominator) lies within [lower, upper]. 0 or -1.
  static int TanJointIntervals(ArmAngleIntervalList& out, double a_n, double b_n, double c_n,
                               double a_d, double b_d, double c_d, double lower, double upper);
  // Appends the arm angles at which atan2(numerator, denominator) equals theta. 0 when it
  // appended one, else -1.
  static int SolveTanJointAngle(std::vector<double>& out, double a_n, double b_n, double c_n,
                                double a_d, double b_d, double c_d, double theta);
  // Common parts of every pair; -1 when there are none.
  static int IntersectIntervalLists(const ArmAngleIntervalList& a, const ArmAngleIntervalList& b,
                                    ArmAngleIntervalList& out);
  // Appends the union of a and b, overlapping and touching intervals merged.
  static void UniteIntervalLists(const ArmAngleIntervalList& a, const ArmAngleIntervalList& b,
                                 ArmAngleIntervalList& out);
  // Cuts io at the arm angle where the tangent-type joint with these slope coefficients is
  // undefined. 0, or -1 when nothing is left.
  static int SplitAtArmAngle(ArmAngleIntervalList& io, double a_t, double b_t, double c_t);
  // The first interval containing psi (wrapped into [-π, π], 2e-5 of tolerance); psi is
  // clamped into it. False, index -1, when there is none.
  static bool FindInterval(const ArmAngleIntervalList& l, double& psi, int& index);

  std::string m_name;
  KDL::ChainFkSolverPos_recursive* m_fk_solver;
  KDL::JntArray m_q_min;  // rad
  KDL::JntArray m_q_max;  // rad
  double m_d_bs;          // base to shoulder point, m
  double m_d_se;          // shoulder point to elbow, m
  double m_d_ew;          // elbow to wrist centre, m
  double m_d_wf;          // wrist centre to flange, m
  KDL::Vector m_l_bs;     // base origin to shoulder point, base coordinates
  KDL::Vector m_l_se;     // shoulder point to elbow, frame-3 coordinates
  KDL::Vector m_l_ew;     // elbow to wrist centre, frame-4 coordinates
  KDL::Vector m_l_wf;     // wrist centre to flange, flange coordinates
  RobDimensions m_dimensions;

 private:
  struct TanJointCurve;

  // Whether q and both limit arrays have seven rows.
  bool FitsArm(const KDL::JntArray& q) const;
  // The flange frame of q; false without an FK solver or when it fails.
  bool FlangeFrame(const KDL::JntArray& q, KDL::Frame& flange);
  // Shoulder point to wrist centre of a flange frame, base coordinates.
  KDL::Vector ShoulderToWrist(const KDL::Frame& flange) const;
};

}  // namespace Model
