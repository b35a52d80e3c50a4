// The non-real-time queue's move commands: lists of records made into the controller's JSON,
// then queued under a text id or sent at once. The builders are free functions of this file.
#include <fmt/ranges.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_move_checks.h"
#include "motion_control/nrt_payload_json.h"
#include "motion_control/nrt_queue.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::NrtQueue;
using LoggerPtr = std::shared_ptr<spdlog::logger>;

// The most move points in one command.
constexpr std::size_t kMaxCommands = 100;

// Fills the first placeholder with the global uid, so every format passed here must begin with a
// placeholder for it and the caller's arguments start at the second one.
template <typename... Args>
void traceBuild(const LoggerPtr& logger, fmt::format_string<internal::SharedText&, Args...> format,
                Args&&... args) {
  internal::traceLine(logger, spdlog::level::info, format, internal::GlobalLogger::uid,
                      std::forward<Args>(args)...);
}

// One command's point object, or {"path": [point objects]} in list order.
template <typename Command, typename MakePoint>
Json::Value bodyOf(const std::vector<Command>& cmds, MakePoint makePoint) {
  // A single command is sent as the bare point object without a "path" wrapper, so one move gives
  // {"point": ...} and two give {"path": [{...}, {...}]}. An empty list would give an empty path,
  // but validList has refused it before any builder runs.
  if (cmds.size() == 1) return makePoint(cmds.front());
  Json::Value body;
  // The assignment yields the member itself, so path refers into body and the appends below land
  // in the returned value.
  Json::Value& path = body["path"] = Json::Value(Json::arrayValue);
  for (const Command& command : cmds) path.append(makePoint(command));
  return body;
}

// The lambda runs once for each command in list order, so the log shows the points in the order in
// which they enter the body.
Json::Value appendJoint(const std::vector<MoveAbsJCommand>& cmds, const LoggerPtr& logger) {
  return bodyOf(cmds, [&](const MoveAbsJCommand& command) {
    traceBuild(logger, "uid: {} | Process joints {}, s:{}, z:{}, js:{}", command.target.joints,
               command.speed, command.zone, command.jointSpeed);
    return internal::pointToJson(command);
  });
}

// These two overloads let appendPosture log both command types with one format. A linear move has
// no joint speed to show, so its log line prints -1, the same value its JSON builder treats as not
// given.
double jointSpeedOf(const MoveJCommand& command) { return command.jointSpeed; }
double jointSpeedOf(const MoveLCommand&) { return -1; }

// MoveJCommand, MoveLCommand.
template <typename Command>
Json::Value appendPosture(const std::vector<Command>& cmds, const LoggerPtr& logger) {
  return bodyOf(cmds, [&](const Command& command) {
    traceBuild(logger, "uid: {} | Process posture {} {}, s:{}, z:{}, js:{}", command.target,
               command.offset, command.speed, command.zone, jointSpeedOf(command));
    return internal::pointToJson(command);
  });
}

// MoveCCommand, MoveCFCommand.
template <typename Command>
Json::Value appendCircle(const std::vector<Command>& cmds, const LoggerPtr& logger) {
  return bodyOf(cmds, [&](const Command& command) {
    traceBuild(logger, "uid: {} | Process circle {} {}, aux {} {}, s:{}, z:{}, rs:{}, {}",
               command.target, command.offset, command.aux, command.auxOffset, command.speed,
               command.zone, command.rotSpeed, -1);
    // The branch is chosen at compile time because the two types need different builders:
    // pointToJson has no overload for a MoveCCommand, and only the full circle's angle and
    // rotation type are logged and written. Calling movecToJson for a MoveCFCommand would compile
    // as well, but would leave out the "circle" member.
    if constexpr (std::is_same_v<Command, MoveCFCommand>) {
      traceBuild(logger, "uid: {} | full circle: {}, {}", command.angle,
                 internal::rotTypeName(command.rotType));
      return internal::pointToJson(command);
    } else {
      return internal::movecToJson(command);
    }
  });
}

Json::Value appendSpiral(const std::vector<MoveSPCommand>& cmds, const LoggerPtr& logger) {
  return bodyOf(cmds, [&](const MoveSPCommand& command) {
    traceBuild(logger, "uid: {} | Process spiral {} {}, r:{},rs:{},a:{},d:{}, s:{}, z:{}, rs:{}",
               command.target, command.offset, command.radius, command.radiusStep, command.angle,
               command.direction, command.speed, command.zone, command.rotSpeed);
    return internal::moveSpToJson(command);
  });
}

// The first wait of the list only, in whole milliseconds as seconds.
Json::Value appendWait(const std::vector<MoveWaitCommand>& cmds, const LoggerPtr&) {
  // The cast drops the part below one millisecond: 1,999,999 ns becomes 1 ms and is sent as 0.001,
  // and anything shorter than 1 ms is sent as 0. Reading front() relies on validList having
  // refused an empty list.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(cmds.front().duration);
  Json::Value body;
  body["time"] = static_cast<double>(milliseconds.count()) / 1000.0;
  return body;
}

// Per kind: the type tag ("move." + tag), the id prefix, and whether its points count in
// flight.
struct Kind {
  // The tag and the prefix are separate because they differ for joint moves: a MoveJCommand
  // travels as "move.jc" under an id such as "j#4", while a MoveAbsJCommand travels as "move.j"
  // under "absj#4". Do not derive one from the other.
  const char* tag;
  const char* prefix;
  bool counted;
};

constexpr Kind kindOf(const MoveAbsJCommand*) { return {"j", "absj", true}; }
constexpr Kind kindOf(const MoveJCommand*) { return {"jc", "j", true}; }
constexpr Kind kindOf(const MoveLCommand*) { return {"l", "l", true}; }
constexpr Kind kindOf(const MoveCCommand*) { return {"c", "c", true}; }
constexpr Kind kindOf(const MoveCFCommand*) { return {"cf", "cf", true}; }
constexpr Kind kindOf(const MoveSPCommand*) { return {"sp", "sp", true}; }
// Not counted, so a wait leaves the in-flight count unchanged when it is sent, whatever the length
// of its list.
constexpr Kind kindOf(const MoveWaitCommand*) { return {"wait", "wait", false}; }

// The null pointer only selects the kindOf overload by its type and is never dereferenced, so the
// whole lookup happens at compile time. A command type without an overload fails to compile.
template <typename Command>
constexpr Kind kKind = kindOf(static_cast<const Command*>(nullptr));

// The body of a command, by the builder of its kind.
template <typename Command>
Json::Value buildBody(const std::vector<Command>& cmds, const LoggerPtr& logger) {
  // The types are compared exactly, so a derived command is not caught by the branch of its base.
  // Everything not named here ends in appendWait, so a new command type needs its own branch.
  if constexpr (std::is_same_v<Command, MoveAbsJCommand>) {
    return appendJoint(cmds, logger);
  } else if constexpr (std::is_same_v<Command, MoveJCommand> ||
                       std::is_same_v<Command, MoveLCommand>) {
    return appendPosture(cmds, logger);
  } else if constexpr (std::is_same_v<Command, MoveCCommand> ||
                       std::is_same_v<Command, MoveCFCommand>) {
    return appendCircle(cmds, logger);
  } else if constexpr (std::is_same_v<Command, MoveSPCommand>) {
    return appendSpiral(cmds, logger);
  } else {
    return appendWait(cmds, logger);
  }
}

// 1 to 100 commands, each of finite numbers only: the arm is never moved on a value that is
// not a number.
template <typename Command>
bool validList(const std::vector<Command>& cmds, std::error_code& ec) {
  // all_of is true for an empty list, which is why emptiness is tested separately below. One
  // command that is not finite refuses the whole list, so no part of it is sent.
  const bool finite = std::all_of(cmds.begin(), cmds.end(), [](const Command& command) {
    return internal::allFinite(command);
  });
  if (!cmds.empty() && cmds.size() <= kMaxCommands && finite) return true;
  // Only a refusal writes ec; on success it keeps its old value, so the callers clear it
  // themselves. A list of 100 passes and one of 101 ends here.
  ec = internal::ApiErrorCode::argumentInvalid;
  return false;
}

// The command's topic and its body: what both forms of executeCommand send.
template <typename Command>
std::pair<std::string, Json::Value> executedMove(const std::vector<Command>& cmds,
                                                 const LoggerPtr& logger) {
  // Checked when the template is instantiated, so both executeCommand forms reject a wait while
  // compiling and have no instantiation for it below.
  static_assert(!std::is_same_v<Command, MoveWaitCommand>, "a wait is only queued");
  return {std::string("move.") + kKind<Command>.tag, buildBody(cmds, logger)};
}

}  // namespace

// Checks the state and the list, builds the payload, makes the id and hands the node to
// pushToCmdQueue, which sends or queues it. The whole list becomes one node under one id: three
// linear moves may become "l#7" with a count of 3.
template <typename Command>
void NrtQueue::appendCommand(const std::vector<Command>& cmds, std::string& id,
                             std::error_code& ec) {
  // The checks come before _makeID, so a refused call uses up no number and leaves the caller's id
  // as it was.
  if (refusedWhileShutDown(ec) || !validList(cmds, ec)) return;
  ec.clear();
  Json::Value payload;
  payload[std::string("move.") + kKind<Command>.tag] = buildBody(cmds, service_->logger());
  std::string nodeId = kKind<Command>.prefix;
  _makeID(nodeId);
  traceBuild(service_->logger(), "uid: {} | Append cmd {}", nodeId);
  // Copied first because nodeId is moved into the node below and can no longer be read afterwards.
  std::string sentId = nodeId;
  pushToCmdQueue({std::move(nodeId), static_cast<int>(cmds.size()), std::move(payload),
                  kKind<Command>.counted},
                 ec);
  // The caller gets an id only when no failure was reported. A node that was merely queued counts
  // as success here, so its id may belong to a command whose send fails later on the sender
  // thread.
  if (!ec) id = std::move(sentId);
}

// Goes straight to the service: no id is made, nothing enters cmd_queue_ and the in-flight count
// does not change. It therefore does not wait for commands that are still queued.
template <typename Command>
void NrtQueue::executeCommand(const std::vector<Command>& cmds, std::error_code& ec) {
  if (!validList(cmds, ec)) return;
  ec.clear();
  const auto [topic, body] = executedMove(cmds, service_->logger());
  // The answer handler is empty, so the controller's reply is dropped; a caller who needs the
  // verdict on the move uses the waiting form.
  service_->command(
      topic, body, [](const Json::Value&) {}, ec);
}

// Shares the checks and the body with the form above, but passes an answer to fill and a time
// limit, so the call can block the caller's thread.
template <typename Command>
void NrtQueue::executeCommand(const std::vector<Command>& cmds, std::chrono::nanoseconds wait,
                              std::error_code& ec) {
  if (!validList(cmds, ec)) return;
  ec.clear();
  const auto [topic, body] = executedMove(cmds, service_->logger());
  Json::Value answer;
  service_->command(topic, body, answer, ec, wait);
  // An error from the service itself is kept and the answer is then not examined. Testing isInt
  // first matters because asInt throws on values it cannot convert. An answer of 0 leaves ec
  // clear, while 12 becomes the error code with value 12.
  if (!ec && answer.isInt() && answer.asInt() != 0) ec = internal::make_error_code(answer.asInt());
}

// The controller's form, instantiated here too: an optimised build may inline every use of it.
template void NrtQueue::executeCommand(const std::vector<MoveAbsJCommand>&, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveJCommand>&, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveLCommand>&, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveCCommand>&, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveCFCommand>&, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveSPCommand>&, std::error_code&);
// The waiting form, for the robot's executeCommand.
template void NrtQueue::executeCommand(const std::vector<MoveAbsJCommand>&,
                                       std::chrono::nanoseconds, std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveJCommand>&, std::chrono::nanoseconds,
                                       std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveLCommand>&, std::chrono::nanoseconds,
                                       std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveCCommand>&, std::chrono::nanoseconds,
                                       std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveCFCommand>&, std::chrono::nanoseconds,
                                       std::error_code&);
template void NrtQueue::executeCommand(const std::vector<MoveSPCommand>&, std::chrono::nanoseconds,
                                       std::error_code&);

// The controller's operations, which instantiate the queue's.
using NrtMotionControl = MotionControl<MotionControlMode::NrtCommand>;

template <typename Command>
void NrtMotionControl::appendCommand(const std::vector<Command>& cmds, std::string& id,
                                     std::error_code& ec) {
  // A send that fails at once reports to the observer on this thread, which may destroy this
  // controller: the queue stays for the rest of the call.
  const std::shared_ptr<internal::NrtQueue> queue = queue_;
  // Only the local pointer is used from here on; members of this controller must not be touched
  // after the call, since the observer may have destroyed it.
  queue->appendCommand(cmds, id, ec);
}

template <typename Command>
void NrtMotionControl::executeCommand(const std::vector<Command>& cmds, std::error_code& ec) {
  // This path does not pass through _sendCommand, so a failed send is reported in ec without an
  // update of the execute info.
  queue_->executeCommand(cmds, ec);
}

// The template bodies are defined in this source file, so each command type that other sources
// append needs a line here; without it their programs would fail to link.
template void NrtMotionControl::appendCommand(const std::vector<MoveAbsJCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveJCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveLCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveCCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveCFCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveSPCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveWaitCommand>&, std::string&,
                                              std::error_code&);

// The list matches the one above except for MoveWaitCommand, which the static_assert in
// executedMove would reject.
template void NrtMotionControl::executeCommand(const std::vector<MoveAbsJCommand>&,
                                               std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveJCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveLCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveCCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveCFCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveSPCommand>&, std::error_code&);

}  // namespace tarvo
