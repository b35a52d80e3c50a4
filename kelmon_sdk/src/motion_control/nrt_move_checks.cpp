/*
 * Tells whether the numbers in a move command are all finite, through one overload per command
 * type. Each overload joins the shared speed and zone check with checks of the fields its own type
 * adds. Evaluation stops at the first bad value, and the caller learns only yes or no. A numeric
 * field added to a command is not covered until its overload names it.
 */
#include "motion_control/nrt_move_checks.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace tarvo::internal {
namespace {

bool finiteValues(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// An empty list passes, so a target without external axes is accepted.
bool finiteList(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool finiteFrame(const Frame& frame) {
  return finiteValues({frame.trans[0], frame.trans[1], frame.trans[2], frame.rpy[0], frame.rpy[1],
                       frame.rpy[2]});
}

// Covers the elbow and external axes of the posture, but of the offset only its frame.
bool finitePosture(const CartesianPosition& posture, const CartesianPosition::Offset& offset) {
  return finiteFrame(posture) && std::isfinite(posture.elbow) && finiteList(posture.external) &&
         finiteFrame(offset.frame);
}

bool finiteCommand(const NrtCommand& command) {
  return finiteValues({command.speed, command.zone});
}

}  // namespace

bool allFinite(const MoveAbsJCommand& command) {
  return finiteCommand(command) && std::isfinite(command.jointSpeed) &&
         finiteList(command.target.joints) && finiteList(command.target.external);
}

bool allFinite(const MoveJCommand& command) {
  return finiteCommand(command) && std::isfinite(command.jointSpeed) &&
         finitePosture(command.target, command.offset);
}

bool allFinite(const MoveLCommand& command) {
  return finiteCommand(command) && std::isfinite(command.rotSpeed) &&
         finitePosture(command.target, command.offset);
}

bool allFinite(const MoveCCommand& command) {
  return finiteCommand(command) && std::isfinite(command.rotSpeed) &&
         finitePosture(command.target, command.offset) &&
         finitePosture(command.aux, command.auxOffset);
}

// The cast selects the MoveCCommand overload; without it the function would call itself without
// end.
bool allFinite(const MoveCFCommand& command) {
  return allFinite(static_cast<const MoveCCommand&>(command)) && std::isfinite(command.angle);
}

bool allFinite(const MoveSPCommand& command) {
  return finiteCommand(command) && std::isfinite(command.rotSpeed) &&
         finitePosture(command.target, command.offset) &&
         finiteValues({command.radius, command.radiusStep, command.angle});
}

}  // namespace tarvo::internal
