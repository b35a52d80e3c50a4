// The records of non-real-time moves, copied member by member. A speed, zone, joint speed or
// rotation speed of -1 is not given: the controller's default applies. Speeds and zones are sent
// divided by 1000; joint and rotation speeds, angles, radii and steps unchanged.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "kelmon_sdk/types.h"

namespace tarvo {

class NrtCommand {
 public:
  NrtCommand() = default;
  NrtCommand(double speed, double zone) : speed(speed), zone(zone) {}
  virtual ~NrtCommand();
  NrtCommand(const NrtCommand&) = default;
  NrtCommand& operator=(const NrtCommand&) = default;

  double speed = -1;
  double zone = -1;
  // Sent with the point as "custom"; the controller reports it after "*" in the command id.
  std::string customInfo;
};

// To a joint target.
class MoveAbsJCommand : public NrtCommand {
 public:
  MoveAbsJCommand(JointPosition target, double speed, double zone)
      : NrtCommand(speed, zone), target(std::move(target)) {}

  JointPosition target;
  double jointSpeed = -1;
};

// Joint-interpolated, to a Cartesian target.
class MoveJCommand : public NrtCommand {
 public:
  MoveJCommand(CartesianPosition target, double speed, double zone)
      : NrtCommand(speed, zone), target(std::move(target)) {}

  CartesianPosition target;
  CartesianPosition::Offset offset;
  double jointSpeed = -1;
};

// Linear, to a Cartesian target.
class MoveLCommand : public NrtCommand {
 public:
  MoveLCommand(CartesianPosition target, double speed, double zone)
      : NrtCommand(speed, zone), target(std::move(target)) {}

  CartesianPosition target;
  CartesianPosition::Offset offset;
  double rotSpeed = -1;
};

// Circular, from the current position through `aux` to `target`.
class MoveCCommand : public NrtCommand {
 public:
  MoveCCommand(CartesianPosition target, CartesianPosition aux, double speed, double zone)
      : NrtCommand(speed, zone), target(std::move(target)), aux(std::move(aux)) {}

  CartesianPosition target;
  CartesianPosition::Offset offset;
  CartesianPosition aux;
  CartesianPosition::Offset auxOffset;
  double rotSpeed = -1;
};

// Circular through `aux`, over an arc angle.
class MoveCFCommand : public MoveCCommand {
 public:
  MoveCFCommand(const CartesianPosition& target, const CartesianPosition& aux, double angle,
                double speed, double zone)
      : MoveCCommand(target, aux, speed, zone), angle(angle) {}

  // The tool's orientation along the arc.
  enum RotType : int { constPose = 0, rotAxis = 1, fixedAxis = 2 };

  double angle;
  // A RotType: 0 constant ("const_pose"), 1 "rot_axis", 2 "fixed_axis"; any other value is
  // sent as "const_pose".
  int rotType = 0;
};

// A spiral around the target; its zone is 0.
class MoveSPCommand : public NrtCommand {
 public:
  MoveSPCommand(const CartesianPosition& target, double radius, double radiusStep, double angle,
                bool direction, double speed)
      : NrtCommand(speed, 0),
        target(target),
        radius(radius),
        radiusStep(radiusStep),
        angle(angle),
        direction(direction) {}

  CartesianPosition target;
  CartesianPosition::Offset offset;
  double radius;
  double radiusStep;
  double angle;
  bool direction;
  double rotSpeed = -1;
};

// A pause in the command stream.
class MoveWaitCommand : public NrtCommand {
 public:
  explicit MoveWaitCommand(std::chrono::nanoseconds duration) : duration(duration) {}

  std::chrono::nanoseconds duration;
};

}  // namespace tarvo
