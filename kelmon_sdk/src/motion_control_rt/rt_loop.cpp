// The real-time control loop: its thread, the conversion and sending of each cycle's command,
// the start and stop of a motion, and the abort.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"
#include "motion_control_rt/rt_checks.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "network/link_timeouts.h"

namespace tarvo {

namespace internal {

std::atomic<int> rtDof{7};

const std::string& controllerModeStr(RtControllerMode mode) {
  static const std::map<RtControllerMode, std::string> ControllerModeKeyMap = {
      {RtControllerMode::joint_position, "joint_position"},
      {RtControllerMode::cartesian_position, "cartesian_position"},
      {RtControllerMode::joint_impedance, "joint_impedance"},
      {RtControllerMode::cartesian_impedance, "cartesian_impedance"},
      {RtControllerMode::torque, "torque"}};
  return ControllerModeKeyMap.at(mode);
}

const std::string& motionGeneratorModeStr(MotionGeneratorMode mode) {
  static const std::map<MotionGeneratorMode, std::string> MotionGeneratorModeKeyMap = {
      {MotionGeneratorMode::idle, "idle"},
      {MotionGeneratorMode::joint_position, "joint_position"},
      {MotionGeneratorMode::cartesian_position, "cartesian_position"}};
  return MotionGeneratorModeKeyMap.at(mode);
}

}  // namespace internal

namespace {

constexpr double kSampleTime = 0.001;
constexpr double kUnfilteredCutoff = 1000.0;
constexpr std::size_t kCommandValues = 7;
constexpr auto kFinishPause = std::chrono::milliseconds(400);

std::string exceptionText(int number) { return internal::getExceptionStr(number); }

RealtimeMotionException abortedException() {
  return RealtimeMotionException(exceptionText(internal::kAbortedText));
}

RealtimeMotionException silentControllerException() {
  return RealtimeMotionException(exceptionText(internal::kNoFeedbackText));
}

internal::MotionGeneratorMode generatorOf(RtControllerMode mode) {
  switch (mode) {
    case RtControllerMode::joint_position:
    case RtControllerMode::joint_impedance:
      return internal::MotionGeneratorMode::joint_position;
    case RtControllerMode::cartesian_position:
    case RtControllerMode::cartesian_impedance:
      return internal::MotionGeneratorMode::cartesian_position;
    default:
      return internal::MotionGeneratorMode::idle;
  }
}

// A JSON integer that fits an int; reals (2.0 too) and other kinds are not.
std::optional<int> integerOf(const Json::Value& value) {
  if (value.type() != Json::intValue && value.type() != Json::uintValue) return std::nullopt;
  if (!value.isInt()) return std::nullopt;
  return value.asInt();
}

// The controller's integer answer as an error code; 257 for an answer of another kind.
std::error_code answerCode(const Json::Value& reply) {
  const std::optional<int> code = integerOf(reply);
  return code ? internal::make_error_code(*code)
              : internal::make_error_code(internal::ApiErrorCode::responseUnresolved);
}

void throwNonFinite() { throw ArgumentException(exceptionText(internal::kNonFiniteValueText)); }

}  // namespace

using Impld = MotionControl<MotionControlMode::RtCommand>::Impld;

Impld::Impld(KService* rtService, DataReceiver* receiver, const std::string& localIp)
    : rtPort_(rtService->port()), rtService_(rtService), dataReceiver_(receiver) {
  // The histories and the outgoing values keep seven entries, so that no cycle allocates.
  lastJointCommand_.joints.assign(kCommandValues, 0.0);
  lastTorqueCommand_.tau.assign(kCommandValues, 0.0);
  udpService_ = std::make_unique<RtMotionUdpService>(rtService_->remoteIp(), localIp, rtPort_);
  std::error_code ec;
  rtService_->start(ec);
  if (ec) throw NetworkException(ec.message());
  std::error_code noDirectory;
  const std::filesystem::path directory = std::filesystem::current_path(noDirectory);
  if (!noDirectory) {
    timeout_ = internal::readRtTimeout((directory / "kelmonsdk_config.json").string());
  }
}

Impld::~Impld() {
  stopFlag_.store(true);
  try {
    waitLoop();
  } catch (...) {  // what ended the loop stays inside
  }
}

template <typename Command>
void Impld::setCallback(const std::function<Command()>& callback, bool useStateData) {
  sendFunc_ = [this, callback] { processCommand(callback()); };
  const std::chrono::milliseconds timeout = timeout_;
  if (useStateData) {
    recvFunc_ = [this, timeout] { return dataReceiver_->updateOnce(timeout) > 0; };
  } else {
    recvFunc_ = [this, timeout] { return udpService_->checkError(timeout); };
  }
  useStateData_ = useStateData;
}

template void Impld::setCallback(const std::function<JointPosition()>&, bool);
template void Impld::setCallback(const std::function<CartesianPosition()>&, bool);
template void Impld::setCallback(const std::function<Torque()>&, bool);

void Impld::startLoop() {
  const LoopingState state = loopState_.load();
  if (loopThread_.joinable() || state == LoopingState::joining || state == LoopingState::running) {
    return;
  }
  if (useStateData_ && !dataReceiver_->isReceiving()) {
    throw RealtimeStateException(exceptionText(internal::kNotReceivingText));
  }
  if (!controlling_.load())
    throw RealtimeStateException(exceptionText(internal::kStartMoveMissingText));
  clearLastException();
  stoppedByAbort_.store(false);
  finishedByCommand_.store(false);
  ownerStop_.store(OwnerStop::none);
  timeoutCycles_.store(0);
  // Cleared before the latch is tested: an abort from here on leaves its stop flag for the loop.
  stopFlag_.store(false);
  if (abortRequested_.exchange(false)) {
    stopMotion(std::chrono::nanoseconds::zero());
    throw abortedException();
  }
  loopActive_.store(true);
  loopState_.store(LoopingState::running);
  try {
    loopThread_ = std::thread(&Impld::_do_loop, this);
  } catch (...) {
    loopActive_.store(false);
    loopState_.store(LoopingState::stopped);
    throw;
  }
}

void Impld::stopLoop() { stopFlag_.store(true); }

void Impld::stopFromOwner(OwnerStop stop) {
  if (loopActive_.load()) ownerStop_.store(stop);
  stopFlag_.store(true);
}

void Impld::checkArrived() {
  if (finishedByCommand_.exchange(false)) return;
  if (ownerStop_.exchange(OwnerStop::none) != OwnerStop::motion && controlling_.load()) {
    try {
      stopMotion(std::chrono::nanoseconds::zero());
    } catch (...) {  // the motion's end short of its target is what the owner hears of
    }
  }
  throw abortedException();
}

void Impld::waitLoop() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (!loopThread_.joinable() || loopState_.load() != LoopingState::running) return;
  loopState_.store(LoopingState::joining);
  loopThread_.join();
  loopState_.store(LoopingState::stopped);
  if (const std::exception_ptr exception = lastExceptionPtr()) std::rethrow_exception(exception);
}

void Impld::_do_loop() {
  try {
    if (useStateData_ && dataReceiver_->isReceiving()) dataReceiver_->flush();
    udpService_->flush();
  } catch (...) {
    storeException(std::current_exception());
    stopFlag_.store(true);
  }
  // The controller is heard through the packet a cycle waits for, and, by a loop on error
  // packets, through every state packet that the stream's reader has decoded since the cycle
  // before. More cycles in a row than the link's bound allows without either, the last one's
  // callback not ending the loop, end it.
  const std::uint64_t mostSilentCycles = internal::LinkTimeouts::current().silentCycles;
  std::uint64_t silentCycles = 0;
  std::uint64_t statePacketsHeard = dataReceiver_->decodedPackets();
  while (!stopFlag_.load()) {
    try {
      bool heard = recvFunc_();
      if (!heard) timeoutCycles_.fetch_add(1);
      if (!useStateData_) {
        const std::uint64_t decoded = dataReceiver_->decodedPackets();
        heard = heard || decoded != statePacketsHeard;
        statePacketsHeard = decoded;
      }
      silentCycles = heard ? 0 : silentCycles + 1;
      if (sendFunc_) sendFunc_();
      if (silentCycles > mostSilentCycles && !stopFlag_.load()) {
        throw silentControllerException();
      }
    } catch (...) {
      storeException(std::current_exception());
      stopFlag_.store(true);
    }
  }
  finishAbort();
  loopActive_.store(false);
}

void Impld::finishAbort() {
  if (!abortRequested_.exchange(false)) return;
  if (controlling_.load()) {
    try {
      stopMotion(std::chrono::nanoseconds::zero());
      stoppedByAbort_.store(true);
    } catch (...) {  // the abort is what the owner hears of
    }
  }
  storeException(std::make_exception_ptr(abortedException()));
}

template <typename Command>
void Impld::processCommand(Command&& command) {
  if (command.isFinished()) {
    stopMotion(kFinishPause);
    stopLoop();
    if (abortRequested_.exchange(false)) {
      stoppedByAbort_.store(true);
      throw abortedException();
    }
    finishedByCommand_.store(true);
    return;
  }
  _do_send(std::move(command));
}

void Impld::_do_send(JointPosition&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::joint_position) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) +
                                 " (jointPosition)");
  }
  _convertJointMotion(command);
  if (abortRequested_.load()) return;
  udpService_->send(_makeId(), outgoing_);
}

void Impld::_do_send(CartesianPosition&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::cartesian_position) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) +
                                 " (cartesianPosition)");
  }
  _convertCartesianMotion(command);
  if (abortRequested_.load()) return;
  udpService_->send(_makeId(), command.pos, command.hasElbow, command.elbow);
}

void Impld::_do_send(Torque&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::idle) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) + " (torque)");
  }
  _convertTorqueControl(command);
  if (abortRequested_.load()) return;
  udpService_->send(_makeId(), outgoing_);
}

void Impld::convertValues(const std::vector<double>& values, std::vector<double>& history) {
  if (values.size() < dof_) {
    throw ArgumentException(
        internal::make_error_code(internal::ApiErrorCode::axisMismatch).message());
  }
  // Seven values: missing ones 0.0, further ones dropped; into storage of the loop's own.
  for (std::size_t i = 0; i < kCommandValues; ++i) {
    outgoing_[i] = i < values.size() ? values[i] : 0.0;
  }
  if (internal::checkFinite(outgoing_) != 0) throwNonFinite();
  if (firstCommand_) {
    history = outgoing_;
    firstCommand_ = false;
  }
  if (cutoffFrequency_ < kUnfilteredCutoff) {
    for (std::size_t i = 0; i < kCommandValues; ++i) {
      outgoing_[i] = pavlin::lowpassFilter(kSampleTime, outgoing_[i], history[i], cutoffFrequency_);
    }
  }
  history = outgoing_;
}

void Impld::_convertJointMotion(JointPosition& command) {
  convertValues(command.joints, lastJointCommand_.joints);
}

void Impld::_convertTorqueControl(Torque& command) {
  convertValues(command.tau, lastTorqueCommand_.tau);
}

void Impld::_convertCartesianMotion(CartesianPosition& command) {
  if (internal::checkMatrix(command.pos) != 0) {
    throw ArgumentException(
        internal::make_error_code(internal::ApiErrorCode::invalidTransformation).message());
  }
  if (!std::isfinite(command.elbow)) throwNonFinite();
  if (firstCommand_) {
    lastCartesianCommand_.pos = command.pos;
    lastCartesianCommand_.elbow = command.elbow;
    firstCommand_ = false;
  }
  if (cutoffFrequency_ < kUnfilteredCutoff) {
    command.pos = pavlin::cartesianLowpassFilter(kSampleTime, command.pos,
                                                 lastCartesianCommand_.pos, cutoffFrequency_);
    command.elbow = pavlin::lowpassFilter(kSampleTime, command.elbow, lastCartesianCommand_.elbow,
                                          cutoffFrequency_);
  }
  lastCartesianCommand_.pos = command.pos;
  lastCartesianCommand_.elbow = command.elbow;
  lastCartesianCommand_.hasElbow = command.hasElbow;
}

Impld::StartScope::StartScope(Impld& loop) : loop_(loop) {
  loop_.abortRequested_.store(false);
  loop_.starting_.store(true);
}

Impld::StartScope::~StartScope() { loop_.starting_.store(false); }

void Impld::startMotion(RtControllerMode mode) {
  controllerMode_ = mode;
  generatorMode_ = generatorOf(mode);
  Json::Value modes;
  modes["controller"] = internal::controllerModeStr(mode);
  modes["motion_generator"] = internal::motionGeneratorModeStr(generatorMode_);
  std::error_code ec;
  rtService_->set("mode", modes, ec);
  if (ec) throw RealtimeControlException(exceptionText(internal::kModeFailedText) + ec.message());

  if (abortRequested_.exchange(false)) {
    udpService_->stop();
    throw abortedException();
  }
  Json::Value reply;
  rtService_->command("start_move", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  std::string detail;
  if (!ec) {
    int code;
    if (reply.isObject() && reply.isMember("error")) {
      const std::optional<int> error = integerOf(reply["error"]);
      code = error ? *error : static_cast<int>(internal::ApiErrorCode::responseUnresolved);
      const Json::Value& data = reply["data"];
      detail = "[" + (data.isConvertibleTo(Json::stringValue) ? data.asString() : "") + "]";
    } else {
      code =
          integerOf(reply).value_or(static_cast<int>(internal::ApiErrorCode::responseUnresolved));
    }
    ec = internal::make_error_code(code);
  }
  if (ec)
    throw RealtimeControlException(exceptionText(internal::kStartFailedText) + ec.message() +
                                   detail);
  controlling_.store(true);
  if (abortRequested_.exchange(false)) {
    stopMotion(std::chrono::nanoseconds::zero());
    throw abortedException();
  }
}

void Impld::stopMotion(std::chrono::nanoseconds delay) {
  stopFlag_.store(true);
  if (delay > std::chrono::nanoseconds::zero()) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseCv_.wait_for(lock, delay, [this] { return abortRequested_.load(); });
  }
  std::lock_guard<std::mutex> lock(stopMutex_);
  std::error_code ec = internal::make_error_code(internal::ApiErrorCode::networkConnection);
  if (rtService_->isConnected()) sendStop(ec);
  if (ec) {
    firstCommand_ = true;
    _resetId();
    controlling_.store(false);
    throw RealtimeMotionException(exceptionText(internal::kStopFailedText) + ec.message());
  }
  udpService_->stop();
  reset();
}

void Impld::sendStop(std::error_code& ec) {
  Json::Value reply;
  ec.clear();
  rtService_->command("stop_move", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  if (!ec) ec = answerCode(reply);
}

void Impld::reset() {
  firstCommand_ = true;
  _resetId();
  controlling_.store(false);
  clearLastException();
}

void Impld::automaticErrorRecovery(std::error_code& ec) {
  Json::Value reply;
  ec.clear();
  rtService_->command("recover_error", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  if (!ec) ec = answerCode(reply);
}

bool Impld::abort() noexcept {
  if (!starting_.load() && !controlling_.load() && !loopActive_.load()) return false;
  abortRequested_.store(true);
  stopFlag_.store(true);
  try {
    // Taking the pause's lock orders the latch before a pause that is about to wait.
    std::lock_guard<std::mutex> lock(pauseMutex_);
  } catch (...) {
  }
  pauseCv_.notify_all();
  return true;
}

bool Impld::takeAbortStop() { return stoppedByAbort_.exchange(false); }

std::exception_ptr Impld::lastExceptionPtr() const {
  std::lock_guard<std::mutex> lock(exceptionMutex_);
  return lastException_;
}

void Impld::clearLastException() {
  std::lock_guard<std::mutex> lock(exceptionMutex_);
  lastException_ = nullptr;
}

void Impld::storeException(std::exception_ptr exception) {
  std::lock_guard<std::mutex> lock(exceptionMutex_);
  lastException_ = std::move(exception);
}

}  // namespace tarvo
