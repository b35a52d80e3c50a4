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

// The controller whose loop runs on this thread, if any: a stop from its callback.
thread_local const void* tLoopOf = nullptr;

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
  const Landing landing = land(OutsideStop::loop);
  if (!landing.joinsLoop) return;
  try {
    awaitLoop(landing.loop);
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

void Impld::startLoop(bool joinHere) {
  if ((phase_.load() & (kLooping | kUnjoined)) != 0) {
    throw RealtimeStateException(exceptionText(internal::kMultipleMotionsText));
  }
  const bool readsStream = useStateData_;
  if (readsStream && !dataReceiver_->claimForLoop()) {
    try {
      stopMotion(std::chrono::nanoseconds::zero());
    } catch (...) {  // the refusal is what the owner hears of
    }
    throw RealtimeStateException(exceptionText(internal::kNotReceivingText));
  }
  clearLastException();
  clearOutcome();
  timeoutCycles_.store(0);
  stopFlag_ = false;
  Entry entry;
  std::exception_ptr notCreated;
  {
    // A stop that lands on the loop finds it under its number here.
    std::lock_guard<std::mutex> lock(joinMutex_);
    std::uint32_t loop = 0;
    entry = enterLoop(loop);
    if (entry == Entry::loop) {
      threadLoop_ = loop;
      loopState_ = joinHere ? LoopingState::joining : LoopingState::running;
      try {
        loopThread_ = std::thread(&Impld::_do_loop, this);
        return;
      } catch (...) {
        loopState_ = LoopingState::stopped;
        notCreated = std::current_exception();
      }
    }
  }
  if (readsStream) dataReceiver_->releaseLoop();
  switch (entry) {
    case Entry::loop:
      leave(kLooping | kLoopStop | kMotionStop);
      joinedCv_.notify_all();
      stopMotion(std::chrono::nanoseconds::zero());
      std::rethrow_exception(notCreated);
    case Entry::latched:
      stopMotion(std::chrono::nanoseconds::zero());
      throw abortedException();
    case Entry::stoppedAway: {
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (stoppedAwayFailure_) std::rethrow_exception(stoppedAwayFailure_);
      throw abortedException();
    }
    case Entry::notStarted:
      break;
  }
  throw RealtimeStateException(exceptionText(internal::kStartMoveMissingText));
}

void Impld::joinTakenLoop() {
  loopThread_.join();
  const std::exception_ptr exception = lastExceptionPtr();
  {
    std::lock_guard<std::mutex> lock(joinMutex_);
    loopState_ = LoopingState::stopped;
    // A motion that an exception left started is stopped by whoever joined: until then a stop
    // is kept for it, so that no loop begins on it meanwhile.
    Phase phase = phase_.load();
    Phase next;
    do {
      next = phase & ~kUnjoined;
      if (exception && (next & kStarted) != 0) next |= kLatched;
    } while (!phase_.compare_exchange_weak(phase, next));
  }
  joinedCv_.notify_all();
  if (exception) std::rethrow_exception(exception);
}

void Impld::awaitLoop(std::uint32_t loop) {
  std::unique_lock<std::mutex> lock(joinMutex_);
  if (threadLoop_ == loop && loopState_ == LoopingState::running) {
    loopState_ = LoopingState::joining;
    lock.unlock();
    joinTakenLoop();
    return;
  }
  joinedCv_.wait(lock, [&] { return threadLoop_ != loop || loopState_ != LoopingState::joining; });
}

Impld::Landing Impld::land(OutsideStop stop) noexcept {
  Landing landing;
  const Phase claim = stop == OutsideStop::motion ? kLoopStop | kMotionStop : kLoopStop;
  if (tLoopOf == this) {  // the callback, while its loop runs
    phase_.fetch_or(claim);
    landing.on = Landing::On::ownLoop;
    return landing;
  }
  Phase phase = phase_.load();
  for (;;) {
    landing.motion = motionOf(phase);
    landing.loop = loopOf(phase);
    const bool unjoined = (phase & kUnjoined) != 0;
    Phase bits = 0;
    if ((phase & kLooping) != 0) {
      landing.on = Landing::On::loop;
      bits = claim;
    } else if ((phase & kStarting) != 0) {
      landing.on = Landing::On::start;
      bits = kLatched;
    } else if ((phase & kStarted) != 0) {
      // Kept, so that no loop begins on the motion; a stopLoop that joins an ended loop of the
      // motion only ends that one.
      landing.on = Landing::On::motion;
      if (stop == OutsideStop::motion || !unjoined) bits = kLatched;
    } else {
      landing.on = Landing::On::nothing;
    }
    landing.joinsLoop =
        landing.on == Landing::On::loop || (landing.on != Landing::On::start && unjoined);
    if (bits == 0 || phase_.compare_exchange_weak(phase, phase | bits)) return landing;
  }
}

void Impld::stopFound(const Landing& landing, OutsideStop stop) {
  if (landing.on == Landing::On::start || landing.on == Landing::On::ownLoop) return;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    const Phase phase = phase_.load();
    // A start accepted since sent an owed stop first: the motion found is over.
    if (motionOf(phase) != landing.motion) return;
    const bool found = landing.on != Landing::On::nothing;
    const bool due =
        (phase & kStopOwed) != 0 || (found && (phase & kStarted) != 0 && (phase & kLooping) == 0);
    const bool stopsNothing =
        !found && stop == OutsideStop::motion && (phase & (kStarting | kLooping)) == 0;
    if (!due && !stopsNothing) return;
    failure = found ? stopAwayLocked() : stopLocked(0);
  }
  if (failure) std::rethrow_exception(failure);
}

void Impld::checkArrived() {
  if (finishedByCommand_.exchange(false)) return;
  stopMotion(std::chrono::nanoseconds::zero());
  throw abortedException();
}

void Impld::prepareStart() {
  try {
    awaitLoop(loopOf(phase_.load()));
  } catch (...) {  // what ended it is left for hasMotionError until the next loop
  }
  clearOutcome();
  endStartIfLatched();
  // A stop that failed goes first, so that no motion starts beside one never stopped.
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if ((phase_.load() & kStopOwed) != 0) failure = stopLocked(0);
  }
  if (failure) std::rethrow_exception(failure);
}

void Impld::endStartIfLatched() {
  if (!takeLatch()) return;
  udpService_->stop();
  throw abortedException();
}

void Impld::clearOutcome() {
  loopStoppedMotion_.store(false);
  endedByAbort_.store(false);
  finishedByCommand_.store(false);
}

void Impld::_do_loop() {
  tLoopOf = this;
  try {
    if (useStateData_ && dataReceiver_->isReceiving()) dataReceiver_->flush();
    udpService_->flush();
  } catch (...) {
    storeException(std::current_exception());
    stopFlag_ = true;
  }
  // The controller is heard through the packet a cycle waits for, and, by a loop on error
  // packets, through every state packet that the stream's reader has decoded since the cycle
  // before. More cycles in a row than the link's bound allows without either, the last one's
  // callback not ending the loop, end it.
  const std::uint64_t mostSilentCycles = internal::LinkTimeouts::current().silentCycles;
  std::uint64_t silentCycles = 0;
  std::uint64_t statePacketsHeard = dataReceiver_->decodedPackets();
  bool silent = false;
  while (!stopFlag_ && (phase_.load() & (kLatched | kLoopStop)) == 0) {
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
      if (silentCycles > mostSilentCycles && !stopFlag_) {
        silent = true;
        throw silentControllerException();
      }
    } catch (...) {
      storeException(std::current_exception());
      stopFlag_ = true;
    }
  }
  if (useStateData_) dataReceiver_->releaseLoop();
  finishLoop(silent);
  tLoopOf = nullptr;
}

void Impld::finishLoop(bool silent) {
  const std::exception_ptr ended = lastExceptionPtr();
  bool stopTried = false;
  bool aborted = false;
  Phase phase = phase_.load();
  for (;;) {
    aborted = aborted || (phase & kLatched) != 0;
    if (!stopTried && (aborted || silent || (phase & kMotionStop) != 0)) {
      stopTried = true;
      try {
        stopMotion(std::chrono::nanoseconds::zero());
      } catch (...) {  // the stop is owed: the owner, or the stopMove, tries again
      }
      loopStoppedMotion_.store(!stopDue(phase_.load()));
      phase = phase_.load();
    }
    if (stopTried) {
      endedByAbort_.store(aborted);
      storeException(aborted ? std::make_exception_ptr(abortedException()) : ended);
    }
    const Phase next = (phase & ~(kLooping | kLatched | kLoopStop | kMotionStop)) | kUnjoined;
    if (phase_.compare_exchange_weak(phase, next)) return;
  }
}

template <typename Command>
void Impld::processCommand(Command&& command) {
  if (command.isFinished()) {
    stopMotion(kFinishPause);
    stopLoop();
    if (takeLatch()) {
      loopStoppedMotion_.store(true);
      endedByAbort_.store(true);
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
  if (latched()) return;
  udpService_->send(_makeId(), outgoing_);
}

void Impld::_do_send(CartesianPosition&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::cartesian_position) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) +
                                 " (cartesianPosition)");
  }
  _convertCartesianMotion(command);
  if (latched()) return;
  udpService_->send(_makeId(), command.pos, command.hasElbow, command.elbow);
}

void Impld::_do_send(Torque&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::idle) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) + " (torque)");
  }
  _convertTorqueControl(command);
  if (latched()) return;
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
  if (firstCommand_.exchange(false)) history = outgoing_;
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
  if (firstCommand_.exchange(false)) {
    lastCartesianCommand_.pos = command.pos;
    lastCartesianCommand_.elbow = command.elbow;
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
  if (loop_.startScopes_ == 0) loop_.openStart();
  ++loop_.startScopes_;
}

Impld::StartScope::~StartScope() {
  if (--loop_.startScopes_ == 0) loop_.closeStart();
}

void Impld::startMotion(RtControllerMode mode) {
  controllerMode_ = mode;
  generatorMode_ = generatorOf(mode);
  Json::Value modes;
  modes["controller"] = internal::controllerModeStr(mode);
  modes["motion_generator"] = internal::motionGeneratorModeStr(generatorMode_);
  std::error_code ec;
  rtService_->set("mode", modes, ec);
  if (ec) throw RealtimeControlException(exceptionText(internal::kModeFailedText) + ec.message());

  endStartIfLatched();
  Json::Value reply;
  rtService_->command("start_move", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  const bool answered = !ec;
  std::string detail;
  if (answered) {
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
  if (ec) {
    if (!answered) {
      phase_.fetch_or(kStopOwed);
      try {
        stopMotion(std::chrono::nanoseconds::zero());
      } catch (...) {  // the start's failure is what the owner hears of
      }
    }
    throw RealtimeControlException(exceptionText(internal::kStartFailedText) + ec.message() +
                                   detail);
  }
  // Only an accepted start counts: a stop that finds a number finds its motion.
  Phase phase = phase_.load();
  while (!phase_.compare_exchange_weak(phase, withNextMotion((phase | kStarted) & ~kStopOwed))) {
  }
  if (takeLatch()) {
    stopMotion(std::chrono::nanoseconds::zero());
    throw abortedException();
  }
}

void Impld::stopMotion(std::chrono::nanoseconds delay) {
  if (delay > std::chrono::nanoseconds::zero()) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseCv_.wait_for(lock, delay, [this] { return latched(); });
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (!stopDue(phase_.load())) return;
    failure = stopLocked(0);
  }
  if (failure) std::rethrow_exception(failure);
}

std::exception_ptr Impld::stopLocked(Phase marks) {
  std::error_code ec = internal::make_error_code(internal::ApiErrorCode::networkConnection);
  if (rtService_->isConnected()) sendStop(ec);
  firstCommand_.store(true);
  _resetId();
  if (ec) {
    leave(kStarted, kStopOwed | marks);
    return std::make_exception_ptr(
        RealtimeMotionException(exceptionText(internal::kStopFailedText) + ec.message()));
  }
  udpService_->stop();
  clearLastException();
  leave(kStarted | kStopOwed, marks);
  return nullptr;
}

std::exception_ptr Impld::stopAwayLocked() {
  stoppedAwayFailure_ = stopLocked(kStoppedAway);
  return stoppedAwayFailure_;
}

void Impld::sendStop(std::error_code& ec) {
  Json::Value reply;
  ec.clear();
  rtService_->command("stop_move", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  if (!ec) ec = answerCode(reply);
}

void Impld::automaticErrorRecovery(std::error_code& ec) {
  Json::Value reply;
  ec.clear();
  rtService_->command("recover_error", Json::Value(), reply, ec,
                      internal::LinkTimeouts::current().request);
  if (!ec) ec = answerCode(reply);
}

bool Impld::abort() noexcept {
  if (!latch()) return false;
  try {
    // Taking the pause's lock orders the latch before a pause that is about to wait.
    std::lock_guard<std::mutex> lock(pauseMutex_);
  } catch (...) {
  }
  pauseCv_.notify_all();
  return true;
}

bool Impld::takeLatch() noexcept { return (phase_.fetch_and(~kLatched) & kLatched) != 0; }

bool Impld::takeLoopStop() { return loopStoppedMotion_.exchange(false); }

bool Impld::latch() noexcept {
  Phase phase = phase_.load();
  do {
    if ((phase & kUnderWay) == 0) return false;
  } while (!phase_.compare_exchange_weak(phase, phase | kLatched));
  return true;
}

void Impld::leave(Phase bits, Phase marks) noexcept {
  Phase phase = phase_.load();
  Phase next;
  do {
    next = (phase & ~bits) | marks;
    if ((next & kUnderWay) == 0) next &= ~kLatched;
  } while (!phase_.compare_exchange_weak(phase, next));
}

Impld::Phase Impld::withNextMotion(Phase phase) {
  const Phase motion = (motionOf(phase) + Phase{1}) & kMotionMask;
  return (phase & ~(kMotionMask << kMotionShift)) | (motion << kMotionShift);
}

Impld::Phase Impld::withNextLoop(Phase phase) {
  const Phase loop = (loopOf(phase) + Phase{1}) & kLoopMask;
  return (phase & ~(kLoopMask << kLoopShift)) | (loop << kLoopShift);
}

void Impld::openStart() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  Phase phase = phase_.load();
  while (!phase_.compare_exchange_weak(phase, (phase | kStarting) & ~kStoppedAway)) {
  }
}

void Impld::closeStart() noexcept {
  Phase phase = phase_.load();
  Phase next;
  bool carryOut;
  do {
    next = phase & ~kStarting;
    carryOut = (next & kLatched) != 0 && (next & kStarted) != 0 && (next & kLooping) == 0;
    if (carryOut || (next & kUnderWay) == 0) next &= ~kLatched;
  } while (!phase_.compare_exchange_weak(phase, next));
  if (!carryOut) return;
  try {
    // Marked, so that startLoop on the motion throws "Motion aborted" (or the stop's failure).
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopDue(phase_.load())) stopAwayLocked();
  } catch (...) {
  }
}

Impld::Entry Impld::enterLoop(std::uint32_t& loop) noexcept {
  Phase phase = phase_.load();
  for (;;) {
    if ((phase & kLatched) != 0) {
      if (phase_.compare_exchange_weak(phase, phase & ~kLatched)) return Entry::latched;
      continue;
    }
    if ((phase & kStarted) == 0) {
      return (phase & kStoppedAway) != 0 ? Entry::stoppedAway : Entry::notStarted;
    }
    const Phase next = withNextLoop((phase | kLooping) & ~(kStarting | kLoopStop | kMotionStop));
    if (phase_.compare_exchange_weak(phase, next)) {
      loop = loopOf(next);
      return Entry::loop;
    }
  }
}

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
