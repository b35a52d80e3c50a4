// The arm's model: inverse and forward kinematics asked of the controller (Model_T), and for
// the collaborative arms a local model built from the controller's arm description
// (pavlinModel), whose kinematics, Jacobians and torques are computed on the client.
//
// Units are the local model's: metres, radians, kilograms. A pose is a row-major homogeneous
// 4x4 matrix; a Cartesian velocity or acceleration lists the linear part first; a Jacobian is
// the 6 x DoF matrix in row-major order (rows 0-2 linear, 3-5 angular), in base coordinates
// with its reference point at the origin of the selected frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>

#include "kelmon_sdk/base.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

class KService;

// The frame of a local-model operation. 0 is the tip of the fixed base segment, k from 1 to
// DoF the frame after joint k (DoF: the flange), and every larger value the flange; 9 adds the
// tool frame to it and 10 the tool frame and then the tool offset.
enum class SegmentFrame : std::int32_t {
  base = 0,
  joint1 = 1,
  joint2 = 2,
  joint3 = 3,
  joint4 = 4,
  joint5 = 5,
  joint6 = 6,
  joint7 = 7,
  flange = 8,
  tool = 9,
  toolOffset = 10
};

// Returns the old value and stores the old value plus one, without bound.
SegmentFrame operator++(SegmentFrame& frame, int);

// Arm types of the local model, chosen by the robot type name the controller reports.
enum class pavlinType : int {
  pavlinPro3 = 0,
  pavlinPro7 = 1,
  pavlin3 = 2,
  pavlin7 = 3,
  TVR3 = 4,  // "JV3" or "TVR3" in the name
  TVR4 = 5,  // "JV4" or "TVR4"
  TVR5 = 6,  // "JV5" or "TVR5"
  TVK7 = 7,  // "KQ7" or "TVK7"
  TVK12 = 8  // "KQ12" or "TVK12"
};

// The model handle: it shares the robot's connection and keeps it alive. Building and
// destroying one sends nothing.
class BaseModel : public Base<BaseModel> {
 public:
  explicit BaseModel(std::shared_ptr<KService> service);
  virtual ~BaseModel();
  BaseModel(const BaseModel&) = delete;
  BaseModel& operator=(const BaseModel&) = delete;

 protected:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Kinematics computed by the controller. Each request waits for its reply as long as the
// link's request wait (10 s by default) and reports through `ec`; none throws. After an error
// the joints are all zero and the posture is the zero posture.
template <std::uint16_t DoF>
class Model_T : public BaseModel {
 public:
  using BaseModel::BaseModel;
  ~Model_T() override;

  // "sys.calc.ik". -32 when the controller answers with an "error", its code when it answers
  // with a non-zero integer, 261 without DoF joints in its "data".
  std::array<double, DoF> calcIk(CartesianPosition posture, std::error_code& ec) noexcept;
  std::array<double, DoF> calcIk(CartesianPosition posture, const Toolset& toolset,
                                 std::error_code& ec) noexcept;
  // "sys.calc.fk", with the rule of calcIk; 261 without a pose (three numbers in "trans" and
  // in "rot") in its "data".
  CartesianPosition calcFk(const std::array<double, DoF>& joints, std::error_code& ec) noexcept;
  CartesianPosition calcFk(const std::array<double, DoF>& joints, const Toolset& toolset,
                           std::error_code& ec) noexcept;
};

// The local model of a collaborative arm. Building one asks the controller for its arm
// description ("eci.robot_model") and throws ExecutionException when that fails, when the
// description does not have DoF joints, or when the robot type is unknown or does not have DoF
// axes. The local operations check nothing and report nothing except getJointPos; getCartPose
// and jacobian, which the real-time loop calls every cycle, allocate nothing. One model serves
// one thread at a time.
template <std::uint16_t DoF>
class pavlinModel : public Model_T<DoF> {
 public:
  // `info`: the controller's information record, whose "type" names the arm.
  pavlinModel(std::shared_ptr<KService> service, const Info& info);
  ~pavlinModel() override;

  // The payload on the flange: mass, centre of mass and the diagonal of its inertia about it.
  void setLoad(double mass, const std::array<double, 3>& centreOfMass,
               const std::array<double, 3>& inertia);
  // The tool frame relative to the flange, and the offset in the tool frame (frames 9, 10).
  void setTcpCoor(const std::array<double, 16>& tool, const std::array<double, 16>& offset);

  std::array<double, 16> getCartPose(const std::array<double, DoF>& joints, SegmentFrame frame);
  // The velocity of the frame's origin and its angular velocity; 9 and 10 give the flange's.
  std::array<double, 6> getCartVel(const std::array<double, DoF>& joints,
                                   const std::array<double, DoF>& velocities, SegmentFrame frame);
  std::array<double, 6> getCartAcc(const std::array<double, DoF>& joints,
                                   const std::array<double, DoF>& velocities,
                                   const std::array<double, DoF>& accelerations,
                                   SegmentFrame frame);
  // Joints for a flange pose (and arm angle) near `seed`: 0, or the solver's negative code;
  // `out` receives what the solver left in either case.
  int getJointPos(const std::array<double, 16>& pose, double armAngle,
                  const std::array<double, DoF>& seed, std::array<double, DoF>& out);
  std::array<double, DoF> getJointVel(const std::array<double, 6>& velocity,
                                      const std::array<double, DoF>& joints);
  std::array<double, DoF> getJointAcc(const std::array<double, 6>& acceleration,
                                      const std::array<double, DoF>& joints,
                                      const std::array<double, DoF>& velocities);
  // With the stored tool frame and offset.
  std::array<double, 6 * DoF> jacobian(const std::array<double, DoF>& joints, SegmentFrame frame);
  std::array<double, 6 * DoF> jacobian(const std::array<double, DoF>& joints,
                                       const std::array<double, 16>& tool,
                                       const std::array<double, 16>& offset, SegmentFrame frame);
  // The torques of a motion with the payload, split into inertial, Coriolis and gravity parts
  // (no friction); full = inertial + coriolis + gravity.
  void getTorqueNoFriction(const std::array<double, DoF>& joints,
                           const std::array<double, DoF>& velocities,
                           const std::array<double, DoF>& accelerations,
                           std::array<double, DoF>& full, std::array<double, DoF>& inertial,
                           std::array<double, DoF>& coriolis, std::array<double, DoF>& gravity);

 protected:
  struct Impld;
  std::unique_ptr<Impld> impld_;
};

extern template class Model_T<3>;
extern template class Model_T<4>;
extern template class Model_T<5>;
extern template class Model_T<6>;
extern template class Model_T<7>;
extern template class pavlinModel<5>;
extern template class pavlinModel<6>;
extern template class pavlinModel<7>;

}  // namespace tarvo
