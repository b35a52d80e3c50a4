// Non-real-time moves: queued under text ids or executed at once, and the control of the
// queued motion (start, pause, reset, cache size).
#include <type_traits>

#include "kelmon_sdk/error_code.h"
#include "motion_control/nrt_queue.h"
#include "network/link_timeouts.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// A joint target of another length than the controller's joint count (when it reported one)
// would move the wrong axes.
template <class Command>
bool jointCountMatches(const std::vector<Command>& cmds, int jointNum) {
  // The test is made at compile time because only MoveAbsJCommand is checked for its joint list.
  // For the other command kinds the loop is not compiled and the result is true.
  if constexpr (std::is_same_v<Command, MoveAbsJCommand>) {
    // A count of 0 or less means the controller reported none, and then every length is accepted.
    if (jointNum <= 0) return true;
    for (const MoveAbsJCommand& command : cmds) {
      // One wrong target rejects the whole list: with a count of 6, a list of three moves whose
      // second has 7 joints is refused before any of them is queued.
      if (command.target.joints.size() != static_cast<std::size_t>(jointNum)) return false;
    }
  }
  return true;
}

// Idle counts as well, because setMotionControlMode sets up the same queue for it as for
// NrtCommand. The project and real-time modes shut the queue down and are refused.
bool queuedMode(MotionControlMode mode) {
  return mode == MotionControlMode::Idle || mode == MotionControlMode::NrtCommand;
}

}  // namespace

// The common end of the three moveAppend forms. The checks run from the most basic on, and the
// first that fails sets ec and leaves cmdID untouched. The null test has to come first, since the
// last branch uses the queue.
template <class Command>
void BaseRobot::Impl::appendCommand(const std::vector<Command>& cmds, std::string& cmdID,
                                    std::error_code& ec) {
  if (!nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
  } else if (!queuedMode(motionControlMode_)) {
    ec = internal::ApiErrorCode::motionControlModeError;
  } else if (!jointCountMatches(cmds, info_.info.jointNum)) {
    ec = internal::ApiErrorCode::axisMismatch;
  } else {
    nrtControl_->appendCommand(cmds, cmdID, ec);
  }
}

// Sends the moves at once, where appendCommand puts them in the queue under an id. The queue must
// exist here too, and the joint counts are checked in the same way before anything is sent.
template <class Command>
void BaseRobot::Impl::executeCommand(const std::vector<Command>& cmds, std::error_code& ec) {
  if (!nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    return;
  }
  if (!jointCountMatches(cmds, info_.info.jointNum)) {
    ec = internal::ApiErrorCode::axisMismatch;
    return;
  }
  // Continued only once the controller took the move: a refused one must not count as
  // running.
  internal::NrtQueue::of(*nrtControl_)
      .executeCommand(cmds, internal::LinkTimeouts::current().request, ec);
  if (ec) return;
  // The second step of two: the moves have been accepted by now, and this sets them going. A
  // failure here is reported in ec although the controller already took the moves.
  nrtControl_->requestContinue(ec);
  internal::traceLine(logger(), spdlog::level::info, "uid: {} | executeCommand ({})",
                      internal::GlobalLogger::uid, ec.value());
}

// The three public forms all hand a vector to Impl::appendCommand, so a new check belongs there
// and then holds for each of them.
template <class Command>
void BaseRobot::moveAppend(const std::vector<Command>& cmds, std::string& cmdID,
                           std::error_code& ec) noexcept {
  impl_->appendCommand(cmds, cmdID, ec);
}

// Lets a caller write the moves in braces. The list is copied into a vector because the
// implementation takes only that.
template <class Command>
void BaseRobot::moveAppend(std::initializer_list<Command> cmds, std::string& cmdID,
                           std::error_code& ec) noexcept {
  impl_->appendCommand(std::vector<Command>(cmds), cmdID, ec);
}

// A single move becomes a vector of one and gets an id like a longer list. This is the only form
// instantiated for MoveWaitCommand.
template <class Command>
void BaseRobot::moveAppend(const Command& cmd, std::string& cmdID, std::error_code& ec) noexcept {
  impl_->appendCommand(std::vector<Command>{cmd}, cmdID, ec);
}

template <class Command>
void BaseRobot::executeCommand(const std::vector<Command>& cmds, std::error_code& ec) noexcept {
  impl_->executeCommand(cmds, ec);
}

template <class Command>
void BaseRobot::executeCommand(std::initializer_list<Command> cmds, std::error_code& ec) noexcept {
  impl_->executeCommand(std::vector<Command>(cmds), ec);
}

void BaseRobot::moveReset(std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | moveReset", internal::GlobalLogger::uid);
  // Here and in moveStart, stop and setMaxCacheSize, a robot that has not been put into a mode
  // with a queue gets uninitialized, and the error is logged before the return. Without the test
  // the call below would go through a null pointer.
  if (!impl_->nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(impl_->logger(), spdlog::level::err, "uid: {} | moveReset uninitialized({})",
                        internal::GlobalLogger::uid, ec.value());
    return;
  }
  impl_->nrtControl_->reset(true, ec);
  internal::traceLine(impl_->logger(), spdlog::level::info, "uid: {} | moveReset end ({})",
                      internal::GlobalLogger::uid, ec.value());
}

void BaseRobot::moveStart(std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | moveStart", internal::GlobalLogger::uid);
  if (!impl_->nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(impl_->logger(), spdlog::level::err,
                        "uid: {} | moveStart uninitialized ({})", internal::GlobalLogger::uid,
                        ec.value());
    return;
  }
  // Starts what moveAppend has queued. Moves given to executeCommand do not need it, since that
  // method asks for the continuation itself.
  impl_->nrtControl_->start(ec);
  internal::traceLine(impl_->logger(), spdlog::level::info, "uid: {} | moveStart end ({})",
                      internal::GlobalLogger::uid, ec.value());
}

void BaseRobot::stop(std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | stop", internal::GlobalLogger::uid);
  if (!impl_->nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(impl_->logger(), spdlog::level::err, "uid: {} | stop uninitialized ({})",
                        internal::GlobalLogger::uid, ec.value());
    return;
  }
  // The level is fixed at stop2; this interface gives the caller no choice of another.
  impl_->nrtControl_->stop(StopLevel::stop2, ec);
  internal::traceLine(impl_->logger(), spdlog::level::info, "uid: {} | stop end ({})",
                      internal::GlobalLogger::uid, ec.value());
}

void BaseRobot::setMaxCacheSize(int number, std::error_code& ec) noexcept {
  // The queue's setter below takes no error code, so ec has to be cleared here: otherwise a code
  // from an earlier call would make a successful change look failed.
  ec.clear();
  internal::traceLine(spdlog::level::debug, "uid: {} | setMaxCacheSize {}",
                      internal::GlobalLogger::uid, number);
  if (!impl_->nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(impl_->logger(), spdlog::level::err,
                        "uid: {} | setMaxCacheSize uninitialized ({})", internal::GlobalLogger::uid,
                        ec.value());
    return;
  }
  impl_->nrtControl_->setMaxCacheSize(number);
  internal::traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setMaxCacheSize end ({})",
                      internal::GlobalLogger::uid, ec.value());
}

// The command kinds of each form.
#define KELMON_QUEUED_MOVE(Command)                                                              \
  template void BaseRobot::Impl::appendCommand(const std::vector<Command>&, std::string&,        \
                                               std::error_code&);                                \
  template void BaseRobot::moveAppend(const Command&, std::string&, std::error_code&) noexcept;
// Adds the vector and brace-list forms and immediate execution to what KELMON_QUEUED_MOVE gives.
// The template bodies are in this source file, so a form not named in these macros compiles for a
// caller but does not link.
#define KELMON_LISTED_MOVE(Command)                                                              \
  KELMON_QUEUED_MOVE(Command)                                                                    \
  template void BaseRobot::Impl::executeCommand(const std::vector<Command>&, std::error_code&);  \
  template void BaseRobot::moveAppend(const std::vector<Command>&, std::string&,                 \
                                      std::error_code&) noexcept;                                \
  template void BaseRobot::moveAppend(std::initializer_list<Command>, std::string&,              \
                                      std::error_code&) noexcept;                                \
  template void BaseRobot::executeCommand(const std::vector<Command>&, std::error_code&) noexcept; \
  template void BaseRobot::executeCommand(std::initializer_list<Command>, std::error_code&) noexcept;

// A new move kind needs a line here. MoveWaitCommand stays with the smaller macro, so a wait can
// be appended on its own but not as part of a list, and it cannot be executed at once.
KELMON_LISTED_MOVE(MoveAbsJCommand)
KELMON_LISTED_MOVE(MoveJCommand)
KELMON_LISTED_MOVE(MoveLCommand)
KELMON_LISTED_MOVE(MoveCCommand)
KELMON_LISTED_MOVE(MoveCFCommand)
KELMON_LISTED_MOVE(MoveSPCommand)
KELMON_QUEUED_MOVE(MoveWaitCommand)

#undef KELMON_LISTED_MOVE
#undef KELMON_QUEUED_MOVE

}  // namespace tarvo
