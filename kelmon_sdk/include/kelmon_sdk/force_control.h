// The controller's force control: each operation sends one "eci.fc." command over the robot's
// connection, waits for the reply as long as the link's request wait (10 s by default), and
// reports through `ec`: 258 for a refused argument (one out of its range, and every value that
// is not finite; nothing is sent), the transport's code, or the controller's code (an integer
// reply, or the "error" member of an object reply). None throws. Every operation writes one
// line to the robot's log and the global log. One object is used from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>

#include "kelmon_sdk/types.h"

namespace tarvo {

class KService;

class BaseForceControl {
 public:
  // Sends "eci.fc.set_callback" with 0 and ignores its outcome.
  explicit BaseForceControl(std::shared_ptr<KService> service);
  virtual ~BaseForceControl();
  BaseForceControl(const BaseForceControl&) = delete;
  BaseForceControl& operator=(const BaseForceControl&) = delete;

  // Rail and values outside the table are sent as "world".
  void fcInit(FrameType frame, std::error_code& ec) noexcept;
  void fcStart(std::error_code& ec) noexcept;
  void fcStop(std::error_code& ec) noexcept;
  // 0 joint space, 1 Cartesian.
  void setControlType(int type, std::error_code& ec) noexcept;
  void setLoad(const Load& load, std::error_code& ec) noexcept;
  void setCartesianStiffness(const std::array<double, 6>& stiffness, std::error_code& ec) noexcept;
  void setCartesianNullspaceStiffness(double stiffness, std::error_code& ec) noexcept;
  void setCartesianDesiredForce(const std::array<double, 6>& force, std::error_code& ec) noexcept;
  void fcMonitor(bool enable, std::error_code& ec) noexcept;
  // Every element at least 0.
  void setCartesianMaxVel(const std::array<double, 6>& velocity, std::error_code& ec) noexcept;
  // Elements 0-2 in [0, 3], 3-5 in [0, 10].
  void setCartesianControlMaxVel(const std::array<double, 6>& velocity,
                                 std::error_code& ec) noexcept;

  // Axis in [0, 2], phase in [0, pi], bias in [0, 10].
  void setSineOverlay(int axis, double amplitude, double frequency, double phase, double bias,
                      std::error_code& ec) noexcept;
  // Plane in [0, 2], amplitudes in [0, 20], frequencies in [0, 5], phase difference in [0, pi].
  void setLissajousOverlay(int plane, double amplitude1, double frequency1, double amplitude2,
                           double frequency2, double phaseDiff, std::error_code& ec) noexcept;
  void startOverlay(std::error_code& ec) noexcept;
  void stopOverlay(std::error_code& ec) noexcept;
  void pauseOverlay(std::error_code& ec) noexcept;
  void restartOverlay(std::error_code& ec) noexcept;

  // Conditions with a time-out in [1, 600] s. Each accepted one shortens the reply wait of
  // waitCondition to ceil(timeout) + 5 s when that is shorter than the wait so far (600 s on a
  // new object).
  void setForceCondition(const std::array<double, 6>& range, bool isInside, double timeout,
                         std::error_code& ec) noexcept;
  void setTorqueCondition(const std::array<double, 6>& range, bool isInside, double timeout,
                          std::error_code& ec) noexcept;
  // The box in metres (sent in millimetres), in `frame`.
  void setPoseBoxCondition(const Frame& frame, const std::array<double, 6>& box, bool isInside,
                           double timeout, std::error_code& ec) noexcept;
  // Blocks until the controller answers or the wait above ends (263).
  void waitCondition(std::error_code& ec) noexcept;

 protected:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Force control with one element per axis in the joint arrays.
template <std::uint16_t DoF>
class ForceControl_T : public BaseForceControl {
 public:
  using BaseForceControl::BaseForceControl;
  ~ForceControl_T() override;

  // The measured joint and external torques, and the end's torque and force, in the world,
  // flange or tool frame (259 for another frame, nothing sent). 261 when the reply lacks one
  // of them; the arrays read before it keep their new values.
  void getEndTorque(FrameType frame, std::array<double, DoF>& jointTorque,
                    std::array<double, DoF>& externalTorque, std::array<double, 3>& cartTorque,
                    std::array<double, 3>& cartForce, std::error_code& ec) noexcept;
  void setJointStiffness(const std::array<double, DoF>& stiffness, std::error_code& ec) noexcept;
  void setJointDesiredTorque(const std::array<double, DoF>& torque, std::error_code& ec) noexcept;
  // Monitor limits, every element at least 0.
  void setJointMaxVel(const std::array<double, DoF>& velocity, std::error_code& ec) noexcept;
  void setJointMaxMomentum(const std::array<double, DoF>& momentum, std::error_code& ec) noexcept;
  void setJointMaxEnergy(const std::array<double, DoF>& energy, std::error_code& ec) noexcept;
  // Every element in [0, 10].
  void setJointControlMaxVel(const std::array<double, DoF>& velocity, std::error_code& ec) noexcept;
};

extern template class ForceControl_T<5>;
extern template class ForceControl_T<6>;
extern template class ForceControl_T<7>;

}  // namespace tarvo
