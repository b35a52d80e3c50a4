// Common base of the robot model library's position inverse-kinematics solvers: the interface,
// the state every solver carries, the limit checks and nearest-solution selection they share,
// and the angle conventions of the closed-form solvers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <kdl/jntarray.hpp>

#include "modelling/joint_model/joint_model.h"

// Joint angles (rad) of one solution, joint 1 first. Solvers with fewer than six joints fill
// the leading entries.
using IkSolution = std::array<double, 6>;
// Solutions in the order a solver appends them; every selection breaks ties by position.
using IkSolutions = std::vector<IkSolution>;

// Robot configuration: solver-specific branch bits (shoulder, elbow, wrist) and the turn
// numbers of joints 1 to 7. Each solver writes only the fields it defines.
struct ConfData {
  int32_t cfx = 0;
  int32_t cf1 = 0;
  int32_t cf2 = 0;
  int32_t cf3 = 0;
  int32_t cf4 = 0;
  int32_t cf5 = 0;
  int32_t cf6 = 0;
  int32_t cf7 = 0;
};

namespace Model {

// Return codes of the int operations: 0 success, negative failure, -100 not provided.
class ChainIkSolverPosAnalytical {
 public:
  // Receives the 0-based index of a joint outside its limits.
  using LimitCallback = std::function<void(uint32_t)>;

  // Empty limits, no joints, a callback that does nothing, no error text.
  ChainIkSolverPosAnalytical();
  virtual ~ChainIkSolverPosAnalytical();

  // Not provided here: -1 with q_out untouched.
  virtual int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                        KDL::JntArray& q_out);
  virtual int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                KDL::JntArray& q_out);
  // The solution of InverseKinematics nearest to q_init once each joint is moved by a full
  // turn into the limits (SolveNearestAngle); q_out gets that solution as found, unmoved.
  // -1: no solution, or q_out too short for the solver's joints; -2: none fits the limits.
  virtual int CartToJntNearest(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                               KDL::JntArray& q_out);
  // p is the flange frame that belongs to q.
  virtual int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p, ConfData& conf);
  virtual bool JntToArmAngle(const KDL::JntArray& q, double& psi);
  // range[0] and range[1] receive the admissible arm-angle interval.
  virtual void GetArmAngleRange(const KDL::JntArray& q, double* range);
  virtual bool SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max);
  virtual void SetLimitCallback(LimitCallback callback);
  virtual bool SetSolverPara(int maxiter, double eps, double eps_joints);
  // Moves each joint of q by one full turn, first into the limits, then toward q_ref. False
  // when the sizes differ, q has more rows than the limits, or a joint cannot be brought into
  // its limits (the joints before it keep their new values).
  virtual bool SolveNearestAngle(const KDL::JntArray& q_ref, KDL::JntArray& q);
  // Appends the solutions for p_in; returns the size of sols or a negative failure code.
  virtual int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) = 0;
  // True when every joint lies within its limits ± 1e-10. Otherwise logs the first joint
  // outside, sets the error text and returns false; also false for a vector with more rows
  // than the limits (error text unchanged).
  virtual bool CheckAngleIsInLimit(const KDL::JntArray& q);
  virtual int NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                              KDL::JntArray& q_out);

  // Text of the last joint-limit failure; empty until one happens.
  const std::string& GetErrorText() const { return m_error_text; }

 protected:
  static constexpr double kHalfPi = 1.5707963267948966;
  static constexpr double kRadToDeg = 57.29577951308232;
  // Tolerance of every comparison with a joint limit, rad.
  static constexpr double kLimitTolerance = 1e-10;

  // q = remainder + 2π·count with the remainder in [-π, π]; count 0 within [-π, π]. A value
  // whose count does not fit an int (infinity) comes back whole with count 0.
  struct Turns {
    int count;
    double remainder;
  };
  static Turns DecomposeTurns(double q);

  // A value within 1e-8 of k·π/2 (k = -4 … 4) becomes exactly k·π/2.
  static double SnapToQuarterTurn(double v);

  // Selector j (1 … 6) names the ConfData field cf_j; the map gives the 0-based solution entry
  // it moves. Selectors missing from the map change nothing.
  using TurnSelectorMap = std::map<int, std::size_t>;
  // Moves the selected entry by a full turn to the side its turn number asks for: cf 1 … 3
  // lifts a value in [-π, 0], cf -4 … -2 lowers a value in [0, π].
  static void AdjustTurn(const ConfData& conf, int selector, const TurnSelectorMap& joints,
                         IkSolution& s);
  // Appends to `closest`, in candidate order, every candidate whose field cf_selector (of
  // confs[candidate]) is nearest to that of conf; returns the size of `closest`. Every
  // candidate is nearest for a selector outside 1 … 6; candidates without a record are skipped.
  static int FilterClosestTurn(const std::vector<std::size_t>& candidates,
                               const std::vector<ConfData>& confs, const ConfData& conf,
                               int selector, std::vector<std::size_t>& closest);

  // "[a, b, …]" in default stream formatting; an empty vector prints as "空的对象".
  static std::string FormatJoints(const KDL::JntArray& q);

  RobDimensions m_rob_dim{};
  KDL::JntArray m_min_joint;  // rad
  KDL::JntArray m_max_joint;  // rad
  int32_t m_nj = 0;
  double m_jump_limit = 0.0;      // rad
  double m_conf_tolerance = 0.0;  // quarter turns
  LimitCallback m_limit_callback;
  std::string m_error_text;

 private:
  // Whether the limit arrays have a row for every row of q.
  bool LimitsCover(const KDL::JntArray& q) const;
};

}  // namespace Model
