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
#include "motion_control_rt/stop_failure.h"
#include "network/link_timeouts.h"
#include "network/tcp_line_client.h"
#include "utils/global_logger.h"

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

Impld::Impld(const KService& service, KService* rtService, DataReceiver* receiver,
             const std::string& localIp)
    : rtPort_(rtService->port()),
      service_(service),
      rtService_(rtService),
      dataReceiver_(receiver) {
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
  try {
    const Landing landing = land(OutsideStop::motion);
    if (landing.joinsLoop) {
      try {
        awaitLoop(landing.loop);
      } catch (...) {  // what ended the loop stays inside
      }
    }
    // A running loop stopped its motion itself; its failure is not tried again here.
    if (landing.on == Landing::On::loop) return;
    Lock lock(mutex_);
    waitForStopInFlight(lock);
    if (motionState_ != MotionState::none) stopLocked(lock);
  } catch (...) {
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

Impld::LoopRefusal Impld::loopRefusal() const {
  switch (motionState_) {
    case MotionState::owed:
      return LoopRefusal::stopOwed;
    case MotionState::started:
      return keptMotion_ == motion_ ? LoopRefusal::stopKept : LoopRefusal::none;
    case MotionState::none:
      break;
  }
  return motion_ != 0 && keptMotion_ == motion_ ? LoopRefusal::stoppedAway
                                                : LoopRefusal::notStarted;
}

void Impld::startLoop(bool joinHere) {
  const auto refuseUnjoined = [this] {
    if (loopUnjoined()) throw RealtimeStateException(exceptionText(internal::kMultipleMotionsText));
  };
  {
    Lock lock(mutex_);
    refuseUnjoined();
  }
  // A loop on state data claims the state receiver; a refused start leaves another's claim.
  const bool readsStream = useStateData_;
  const DataReceiver::LoopClaim claim =
      readsStream ? dataReceiver_->claimForLoop() : DataReceiver::LoopClaim::taken;
  if (claim == DataReceiver::LoopClaim::held) {
    throw RealtimeStateException(exceptionText(internal::kMultipleMotionsText));
  }
  if (claim == DataReceiver::LoopClaim::notReceiving) {
    try {
      stopMotion(std::chrono::nanoseconds::zero());
    } catch (...) {  // the refusal is what the owner hears of
    }
    throw RealtimeStateException(exceptionText(internal::kNotReceivingText));
  }
  LoopRefusal refusal;
  std::exception_ptr failure;
  {
    Lock lock(mutex_);
    waitForStopInFlight(lock);
    try {
      refuseUnjoined();
    } catch (...) {
      if (readsStream) dataReceiver_->releaseLoop();
      throw;
    }
    refusal = loopRefusal();
    if (refusal == LoopRefusal::stopOwed) failure = lastStopFailure();
    if (refusal == LoopRefusal::none) {
      timeoutCycles_.store(0);
      motionError_ = false;
      loopEnd_ = LoopEnd{};
      motionStopAsked_ = false;
      ownEnd_ = false;
      ownMotionStop_ = false;
      fault_ = nullptr;
      finishedByCommand_ = false;
      threadLoop_ = ++loops_;
      loopState_ = joinHere ? LoopingState::joining : LoopingState::running;
      looping_ = true;
      try {
        loopThread_ = std::thread(&Impld::_do_loop, this);
        // A disconnection waiting on the start is refused now.
        changed_.notify_all();
        return;
      } catch (...) {
        loopState_ = LoopingState::stopped;
        looping_ = false;
        failure = std::current_exception();
      }
    }
  }
  if (readsStream) dataReceiver_->releaseLoop();
  switch (refusal) {
    case LoopRefusal::none:  // no thread
      stopMotion(std::chrono::nanoseconds::zero());
      std::rethrow_exception(failure);
    case LoopRefusal::stopKept:
      stopMotion(std::chrono::nanoseconds::zero());
      throw abortedException();
    case LoopRefusal::stopOwed:
      std::rethrow_exception(failure);
    case LoopRefusal::stoppedAway:
      throw abortedException();
    case LoopRefusal::notStarted:
      break;
  }
  throw RealtimeStateException(exceptionText(internal::kStartMoveMissingText));
}

void Impld::joinTakenLoop() {
  loopThread_.join();
  std::exception_ptr exception;
  {
    Lock lock(mutex_);
    loopState_ = LoopingState::stopped;
    exception = std::exchange(loopEnd_.exception, nullptr);
    // A motion that an exception left started is stopped by whoever joined: until then a stop
    // is kept for it, so that no loop begins on it meanwhile.
    if (exception && motionState_ == MotionState::started) keptMotion_ = motion_;
  }
  changed_.notify_all();
  if (exception) std::rethrow_exception(exception);
}

void Impld::awaitLoop(std::uint64_t loop) {
  Lock lock(mutex_);
  if (loops_ == loop && loopState_ == LoopingState::running) {
    loopState_ = LoopingState::joining;
    lock.unlock();
    joinTakenLoop();
    return;
  }
  changed_.wait(lock, [&] { return loops_ != loop || loopState_ != LoopingState::joining; });
}

void Impld::askLoop(std::uint64_t what) {
  const std::uint64_t request = loopStop_.load();
  const std::uint64_t asked = (request >> kRequestBits) == loops_ ? request & kAbortLoop : 0;
  loopStop_.store((loops_ << kRequestBits) | asked | what);
}

Impld::Landing Impld::land(OutsideStop stop) {
  Landing landing;
  if (tLoopOf == this) {  // the callback, while its loop runs
    ownEnd_ = true;
    ownMotionStop_ = ownMotionStop_ || stop == OutsideStop::motion;
    landing.on = Landing::On::ownLoop;
    return landing;
  }
  Lock lock(mutex_);
  landing.motion = motion_;
  landing.loop = loops_;
  if (looping_) {
    askLoop(kEndLoop);
    motionStopAsked_ = motionStopAsked_ || stop == OutsideStop::motion;
    landing.on = Landing::On::loop;
    landing.joinsLoop = true;
    return landing;
  }
  landing.joinsLoop = loopUnjoined();
  landing.start = starts_;
  if (startScopes_ > 0) keptStart_ = starts_;
  if (motionState_ == MotionState::none) {
    landing.on = startScopes_ > 0 ? Landing::On::start : Landing::On::nothing;
    // Once "start_move" has gone out, the controller may be moving before the start hears it.
    landing.awaitsStart =
        landing.on == Landing::On::start && startRequested_ == starts_ && startAnswered_ != starts_;
    return landing;
  }
  landing.on = Landing::On::motion;
  // A stopLoop that joins an ended loop of the motion only ends that one.
  if (stop == OutsideStop::motion || !landing.joinsLoop) keptMotion_ = motion_;
  return landing;
}

void Impld::stopFound(const Landing& landing, OutsideStop stop) {
  if (landing.on == Landing::On::start) {
    if (landing.awaitsStart) awaitStartAnswer(landing);
    return;
  }
  if (landing.on == Landing::On::ownLoop) return;
  Lock lock(mutex_);
  waitForStopInFlight(lock);
  // A start accepted since sent an owed stop first: the motion found is over.
  if (motion_ != landing.motion) return;
  std::exception_ptr failure;
  switch (motionState_) {
    case MotionState::owed:
      // stopLoop tries again only the stop of the loop it ended.
      if (stop == OutsideStop::loop && !landing.joinsLoop) return;
      failure = stopLocked(lock);
      break;
    case MotionState::started:
      if (landing.on == Landing::On::nothing || looping_) return;
      failure = stopLocked(lock);
      break;
    case MotionState::none:
      if (landing.on != Landing::On::nothing || stop != OutsideStop::motion) return;
      if (startScopes_ > 0 || loopUnjoined()) return;
      failure = stopLocked(lock, false);
      break;
  }
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

void Impld::awaitStartAnswer(const Landing& landing) {
  Lock lock(mutex_);
  changed_.wait(lock, [&] {
    return starts_ != landing.start || startAnswered_ == landing.start || startScopes_ == 0;
  });
  waitForStopInFlight(lock);
  // The start stopped what "start_move" began, or owes that stop.
  if (motionState_ != MotionState::owed) return;
  const std::exception_ptr failure = lastStopFailure();
  lock.unlock();
  std::rethrow_exception(failure);
}

void Impld::stopAfterFault(const std::exception_ptr& fault) {
  try {
    stopMotion(std::chrono::nanoseconds::zero());
  } catch (const RealtimeMotionException&) {
    std::string faultText = "unknown";
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      faultText = error.what();
    } catch (...) {
    }
    Lock lock(mutex_);
    throw internal::StopFailure(stopFailureText_ + " (" + faultText + ")", stopFailed_);
  }
}

void Impld::checkArrived() {
  {
    Lock lock(mutex_);
    if (std::exchange(loopEnd_.byCommand, false)) return;
  }
  stopMotion(std::chrono::nanoseconds::zero());
  throw abortedException();
}

bool Impld::mayStart() const {
  Lock lock(mutex_);
  return motionState_ != MotionState::started && !looping_;
}

void Impld::prepareStart() {
  try {
    Lock lock(mutex_);
    const std::uint64_t loop = loops_;
    lock.unlock();
    awaitLoop(loop);
  } catch (...) {  // what ended it is left for hasMotionError until the next loop
  }
  Lock lock(mutex_);
  waitForStopInFlight(lock);
  takeKeptStart(lock);
  // A stop that failed goes first, so that no motion starts beside one never stopped.
  if (motionState_ == MotionState::owed) {
    if (const std::exception_ptr failure = stopLocked(lock)) std::rethrow_exception(failure);
  }
  takeKeptStart(lock);
}

void Impld::takeKeptStart(Lock& lock) {
  if (keptStart_ != starts_) return;
  keptStart_ = 0;
  // The stop landed on a motion whose stop is owed: that failure, not an abort, is its fate.
  const std::exception_ptr owed = motionState_ == MotionState::owed ? lastStopFailure() : nullptr;
  lock.unlock();
  if (owed) std::rethrow_exception(owed);
  throw abortedException();
}

bool Impld::takeKeptStartLocked() {
  if (keptStart_ != starts_) return false;
  keptStart_ = 0;
  return true;
}

void Impld::endStartIfKept() {
  {
    Lock lock(mutex_);
    if (!takeKeptStartLocked()) return;
  }
  udpService_->stop();
  throw abortedException();
}

void Impld::answerStart() {
  startAnswered_ = starts_;
  changed_.notify_all();
}

void Impld::_do_loop() {
  tLoopOf = this;
  try {
    if (useStateData_ && dataReceiver_->isReceiving()) dataReceiver_->flush();
    udpService_->flush();
  } catch (...) {
    fault_ = std::current_exception();
    ownEnd_ = true;
  }
  // The controller is heard through the packet a cycle waits for, and, by a loop on error
  // packets, through every state packet that the stream's reader has decoded since the cycle
  // before. More cycles in a row than the link's bound allows without either, the last one's
  // callback not ending the loop, end it.
  const std::uint64_t mostSilentCycles = internal::LinkTimeouts::current().silentCycles;
  std::uint64_t silentCycles = 0;
  std::uint64_t statePacketsHeard = dataReceiver_->decodedPackets();
  bool silent = false;
  while (!ownEnd_ && !loopAsked(threadLoop_, kEndLoop | kAbortLoop)) {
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
      if (silentCycles > mostSilentCycles && !ownEnd_) {
        silent = true;
        throw silentControllerException();
      }
    } catch (...) {
      fault_ = std::current_exception();
      ownEnd_ = true;
    }
  }
  if (useStateData_) dataReceiver_->releaseLoop();
  finishLoop(silent);
  tLoopOf = nullptr;
}

void Impld::finishLoop(bool silent) {
  Lock lock(mutex_);
  const bool aborted = loopAsked(threadLoop_, kAbortLoop);
  if (aborted || silent || motionStopAsked_ || ownMotionStop_) {
    waitForStopInFlight(lock);
    // A failure leaves the stop owed: the owner, or the stopMove, tries again.
    if (motionState_ != MotionState::none) stopLocked(lock);
    loopEnd_.stoppedMotion = motionState_ == MotionState::none;
  }
  loopEnd_.byCommand = finishedByCommand_ && !aborted;
  // The joiner is to own what ended the loop alone.
  loopEnd_.exception = aborted ? std::make_exception_ptr(abortedException()) : std::move(fault_);
  fault_ = nullptr;
  motionError_ = loopEnd_.exception != nullptr;
  looping_ = false;
  changed_.notify_all();
}

template <typename Command>
void Impld::processCommand(Command&& command) {
  if (command.isFinished()) {
    stopMotion(kFinishPause);
    stopLoop();
    if (loopAsked(threadLoop_, kAbortLoop)) throw abortedException();
    finishedByCommand_ = true;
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
  if (loopAsked(threadLoop_, kAbortLoop)) return;
  udpService_->send(_makeId(), outgoing_);
}

void Impld::_do_send(CartesianPosition&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::cartesian_position) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) +
                                 " (cartesianPosition)");
  }
  _convertCartesianMotion(command);
  if (loopAsked(threadLoop_, kAbortLoop)) return;
  udpService_->send(_makeId(), command.pos, command.hasElbow, command.elbow);
}

void Impld::_do_send(Torque&& command) {
  if (generatorMode_ != internal::MotionGeneratorMode::idle) {
    throw RealtimeStateException(exceptionText(internal::kInconsistentCommandText) + " (torque)");
  }
  _convertTorqueControl(command);
  if (loopAsked(threadLoop_, kAbortLoop)) return;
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

Impld::StartScope::StartScope(Impld& loop, Of of) : loop_(loop) {
  Lock lock(loop_.mutex_);
  if (loop_.startScopes_ > 0 && loop_.startThread_ != std::this_thread::get_id()) {
    refusal_ = Refusal::anotherStart;
    return;
  }
  if (loop_.startScopes_++ > 0) return;
  if (loop_.disconnecting_) {
    --loop_.startScopes_;
    refusal_ = Refusal::disconnection;
    return;
  }
  loop_.startThread_ = std::this_thread::get_id();
  ++loop_.starts_;
  // A stop kept for a motion that is over goes with it, once a new one is started; the loop of
  // a motion stopped away hears of that stop.
  if (of == Of::motion && loop_.motionState_ == MotionState::none) loop_.keptMotion_ = 0;
}

Impld::StartScope::~StartScope() {
  if (refusal_ == Refusal::none) loop_.closeStart();
}

void Impld::StartScope::requireOwnership() const {
  switch (refusal_) {
    case Refusal::none:
      return;
    case Refusal::anotherStart:
      throw RealtimeStateException(exceptionText(internal::kMultipleMotionsText));
    case Refusal::disconnection:
      throw RealtimeControlException(
          internal::make_error_code(internal::ApiErrorCode::networkConnection).message());
  }
}

void Impld::closeStart() noexcept {
  try {
    Lock lock(mutex_);
    if (--startScopes_ > 0) return;
    startThread_ = std::thread::id();
    if (keptStart_ == starts_) keptStart_ = 0;
    // However the start ended, a stop waiting on its "start_move" goes on.
    if (startRequested_ == starts_) startAnswered_ = starts_;
    changed_.notify_all();
    // A stop kept for the started motion, whose loop has not begun, stops it now, unless a
    // stop of it is in flight; startLoop on it then throws "Motion aborted" (or the stop's
    // failure).
    if (keptMotion_ == motion_ && motionState_ == MotionState::started && !looping_ && !stopping_) {
      stopLocked(lock);
    }
  } catch (...) {
  }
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

  {
    Lock lock(mutex_);
    const bool kept = takeKeptStartLocked();
    // From here a stop landing on this start waits for its answer.
    if (!kept) startRequested_ = starts_;
    const std::uint64_t attempt = starts_;
    lock.unlock();
    if (kept) {
      udpService_->stop();
      throw abortedException();
    }
    internal::traceLine(service_.logger(), spdlog::level::info, "uid: {} | sends start_move {}",
                        internal::GlobalLogger::uid, attempt);
  }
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
    Lock lock(mutex_);
    if (!answered) {
      motionState_ = MotionState::owed;
      waitForStopInFlight(lock);
      // Unless a stop beside it took it meanwhile. A failure stays owed; the start's failure is
      // what the owner hears of.
      if (motionState_ != MotionState::none) stopLocked(lock);
    }
    answerStart();
    lock.unlock();
    throw RealtimeControlException(exceptionText(internal::kStartFailedText) + ec.message() +
                                   detail);
  }
  std::exception_ptr stopped;
  bool kept;
  {
    // Only an accepted start counts: a stop that finds a number finds its motion.
    Lock lock(mutex_);
    waitForStopInFlight(lock);
    ++motion_;
    motionState_ = MotionState::started;
    kept = takeKeptStartLocked();
    if (kept) stopped = stopLocked(lock);
    answerStart();
  }
  if (stopped) std::rethrow_exception(stopped);
  if (kept) throw abortedException();
}

void Impld::stopMotion(std::chrono::nanoseconds delay) {
  Lock lock(mutex_);
  if (delay > std::chrono::nanoseconds::zero()) {
    changed_.wait_for(lock, delay, [this] { return loopAsked(threadLoop_, kAbortLoop); });
  }
  waitForStopInFlight(lock);
  if (motionState_ == MotionState::none) return;
  if (const std::exception_ptr failure = stopLocked(lock)) {
    lock.unlock();
    std::rethrow_exception(failure);
  }
}

void Impld::waitForStopInFlight(Lock& lock) {
  changed_.wait(lock, [this] { return !stopping_; });
}

std::exception_ptr Impld::stopLocked(Lock& lock, bool owes) {
  stopping_ = true;
  const std::uint64_t stop = ++stops_;
  lock.unlock();
  std::error_code ec;
  try {
    // Whatever the link's state looks like: only the send itself tells that it cannot go.
    internal::traceLine(service_.logger(), spdlog::level::info, "uid: {} | sends stop_move {}",
                        internal::GlobalLogger::uid, stop);
    sendStop(ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  firstCommand_.store(true);
  _resetId();
  if (!ec) udpService_->stop();
  lock.lock();
  stopping_ = false;
  changed_.notify_all();
  if (!ec) {
    motionState_ = MotionState::none;
    motionError_ = false;
    return nullptr;
  }
  stopFailureText_ = exceptionText(internal::kStopFailedText) + ec.message();
  stopFailed_ = stop;
  if (owes) motionState_ = MotionState::owed;
  return lastStopFailure();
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

Impld::Disconnection Impld::disconnect() {
  Lock lock(mutex_);
  ++disconnections_;
  lock.unlock();
  // From here a reconnection waits for it.
  internal::traceLine(service_.logger(), spdlog::level::info, "uid: {} | exec disconnectNetwork",
                      internal::GlobalLogger::uid);
  lock.lock();
  const auto leave = [&](Disconnection outcome) {
    --disconnections_;
    lock.unlock();
    changed_.notify_all();
    return outcome;
  };
  changed_.wait(
      lock, [this] { return disconnecting_ || (!stopping_ && (startScopes_ == 0 || looping_)); });
  if (disconnecting_) {
    // The other may be waiting for the connection's handler, this call perhaps.
    if (internal::onLinkThread()) return leave(Disconnection::done);
    const bool ended = changed_.wait_for(lock, internal::LinkTimeouts::current().request,
                                         [this] { return !disconnecting_; });
    return leave(ended ? Disconnection::done : Disconnection::otherUnderWay);
  }
  if (looping_) return leave(Disconnection::loopRuns);
  disconnecting_ = true;
  lock.unlock();
  // The connection's end joins its I/O thread, which runs the program's handler: no lock here.
  rtService_->stop();
  udpService_->stop();
  lock.lock();
  disconnecting_ = false;
  return leave(Disconnection::done);
}

bool Impld::awaitDisconnections() {
  Lock lock(mutex_);
  if (disconnections_ == 0) return true;
  if (internal::onLinkThread()) return false;
  return changed_.wait_for(lock, internal::LinkTimeouts::current().request,
                           [this] { return disconnections_ == 0; });
}

bool Impld::abort() noexcept {
  try {
    Lock lock(mutex_);
    if (looping_) {
      askLoop(kEndLoop | kAbortLoop);
    } else {
      const bool starting = startScopes_ > 0;
      const bool started = motionState_ == MotionState::started;
      if (!starting && !started) return false;
      if (starting) keptStart_ = starts_;
      if (started) keptMotion_ = motion_;
    }
    lock.unlock();
    changed_.notify_all();
    return true;
  } catch (...) {
    return false;
  }
}

bool Impld::takeLoopStop() {
  Lock lock(mutex_);
  return std::exchange(loopEnd_.stoppedMotion, false);
}

bool Impld::loopInputBusy() const {
  Lock lock(mutex_);
  return loopInputBusyLocked();
}

bool Impld::hasMotionError() const {
  Lock lock(mutex_);
  return motionError_;
}

void Impld::clearMotionError() {
  Lock lock(mutex_);
  motionError_ = false;
}

std::exception_ptr Impld::lastStopFailure() const {
  return std::make_exception_ptr(internal::StopFailure(stopFailureText_, stopFailed_));
}

}  // namespace tarvo
