/*
 * Receives state packets over UDP, decodes them by a recipe of named fields and hands out the
 * latest values. updateOnce feeds datagrams to the recipe, and mutex_ keeps getData off a
 * half-decoded packet. A second lock, accessMutex_, orders starts, stops and closings of the
 * stream: one change is marked as under way at a time, and others wait for it. A stop or closing
 * that cannot wait out a start is kept for the end of that start. A real-time loop claims the
 * stream with claimForLoop, and beginStart and beginStop then refuse to change it.
 */
#include "network/data_receiver.h"

#include <algorithm>
#include <optional>
#include <variant>

#include <spdlog/logger.h>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "network/link_timeouts.h"
#include "network/tcp_line_client.h"

namespace tarvo {
namespace {

// Leaves `values` alone when the field holds something else, so getDataAsVector can try one width
// after another.
template <std::size_t N>
bool assignIfDoubles(const internal::FieldValue& field, std::vector<double>& values) {
  const auto* held = std::get_if<std::array<double, N>>(&field);
  if (held) values.assign(held->begin(), held->end());
  return held != nullptr;
}

}  // namespace

DataReceiver::DataReceiver() = default;

DataReceiver::~DataReceiver() { DataReceiver::stop(); }

int DataReceiver::setRecipe(const std::set<std::string>& names, unsigned short dof) {
  std::lock_guard<std::mutex> lock(mutex_);  // getData reads it from any thread
  return recipe_.set(names, dof);
}

// Does not lock accessMutex_ itself: endChange and closeUnlessLoopReads call it with that lock
// held.
void DataReceiver::stop() {
  UdpService::stop();
  receiving_ = false;
}

// Returns the size of the datagram it decoded, or 0 when none came in time. With an expected size
// of 100, a datagram of 120 bytes has its first 100 decoded and returns 120, while one of 90 is
// skipped. The deadline is set once, so skipped datagrams do not extend the wait.
std::size_t DataReceiver::updateOnce(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + internal::boundedWait(timeout);
  for (;;) {
    const std::chrono::nanoseconds remaining =
        std::max(std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now()),
                 std::chrono::nanoseconds::zero());
    const std::optional<std::string_view> datagram = _receive(remaining);
    if (!datagram) return 0;
    if (datagram->size() >= recipe_.expectedSize()) {
      _handle_msg(datagram->substr(0, recipe_.expectedSize()));
      return datagram->size();
    }
    // Too short to decode: skipped. A zero wait reads through what is queued, a bounded one
    // ends at its deadline even under a stream of them.
    if (remaining == std::chrono::nanoseconds::zero() &&
        timeout > std::chrono::nanoseconds::zero()) {
      return 0;
    }
  }
}

// Drops what is queued without decoding it, so the stored values stay as they were.
void DataReceiver::flush() {
  while (_receive(std::chrono::nanoseconds::zero())) {
  }
}

// receiving_ turns true only after a packet has been decoded, so there are values to read by then.
void DataReceiver::waitForReceiver() {
  if (updateOnce(internal::LinkTimeouts::current().firstStatePacket) == 0) {
    throw RealtimeStateException(internal::getExceptionStr(internal::kNoFeedbackText));
  }
  receiving_ = true;
}

bool DataReceiver::isReceiving() const { return receiving_; }

DataReceiver::LoopClaim DataReceiver::claimForLoop() {
  Lock lock(accessMutex_);
  // A loop claims only a stream no change is under way on: a kept closing or stop would end it
  // under the loop.
  if (!awaitNoChange(lock) || !receiving_) return LoopClaim::notReceiving;
  // The exchange tests and sets in one step, so of two loops claiming together just one gets
  // `taken`.
  if (loopReads_.exchange(true)) return LoopClaim::held;
  return LoopClaim::taken;
}

const std::set<std::string>& DataReceiver::getRecipesSet() const { return recipe_.names(); }

std::size_t DataReceiver::packetSize() const { return recipe_.expectedSize(); }

void DataReceiver::_handle_msg(std::string_view packet) {
  // Heard, whatever its error flags say.
  decoded_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  recipe_.decode(packet);
}

void DataReceiver::throwLoopReads() {
  throw RealtimeStateException(
      internal::make_error_code(internal::ApiErrorCode::robotMovingUnsupported).message() +
      " (a real-time loop reads the state stream)");
}

void DataReceiver::receivedAlready(const std::set<std::string>& names,
                                   const std::set<std::string>& received, spdlog::logger* logger) {
  if (names != received) {
    if (logger) logger->error("startReceiveRobotState already start receive");
    throw RealtimeStateException(internal::getExceptionStr(internal::kAlreadyReceivingText));
  }
  if (logger) logger->error("startReceiveRobotState already start receiving");
}

// Sums the link's time limits plus a second of margin: with request 1 s, connect 2 s and first
// packet 3 s it is 3 + 2 + 3 + 1 = 9 s.
std::chrono::nanoseconds DataReceiver::changeBound() {
  const internal::LinkTimeouts timeouts = internal::LinkTimeouts::current();
  return 3 * timeouts.request + timeouts.connect + timeouts.firstStatePacket +
         std::chrono::seconds(1);
}

// Returns with the lock held, true if no change is under way. The wait releases the lock
// meanwhile, so state read before the call may be out of date after it. A link thread does not
// wait and gets false at once while a change is under way.
bool DataReceiver::awaitNoChange(Lock& lock) {
  if (change_ == Under::nothing) return true;
  if (internal::onLinkThread()) return false;
  return changeEnded_.wait_for(lock, internal::boundedWait(changeBound()),
                               [this] { return change_ == Under::nothing; });
}

// True means the start is marked and others are held off until endChange clears the mark, usually
// through endStart. False means the same fields are already being received; other names throw. The
// names are copied under the lock, so logging and throwing happen outside it.
bool DataReceiver::beginStart(const std::set<std::string>& names, spdlog::logger* logger) {
  std::optional<std::set<std::string>> received;
  {
    Lock lock(accessMutex_);
    if (awaitNoChange(lock)) {
      if (!loopReads_.load() && !receiving_) {
        change_ = Under::start;
        return true;
      }
      received = recipe_.names();
    }
  }
  if (received) {
    receivedAlready(names, *received, logger);
    return false;
  }
  if (logger) logger->error("startReceiveRobotState refused while the stream is being changed");
  throw RealtimeStateException(internal::getExceptionStr(internal::kAlreadyReceivingText) +
                               std::string(" (a start or stop of the stream is under way)"));
}

// `unpublish` runs after beginStop has released the lock, so a slow call does not block other
// threads from taking it. The mark keeps a new start out until endChange has closed the receiver.
DataReceiver::Stop DataReceiver::stopUnlessLoopReads(const std::function<void()>& unpublish) {
  switch (beginStop(unpublish)) {
    case Change::loopReads:
      return Stop::loopReads;
    case Change::kept:
      return Stop::kept;
    case Change::notReceived:
      return Stop::done;
    case Change::marked:
      break;
  }
  unpublishGuarded(unpublish);
  endChange(true);
  return Stop::done;
}

DataReceiver::Change DataReceiver::beginStop(const std::function<void()>& unpublish) {
  Lock lock(accessMutex_);
  if (!awaitNoChange(lock)) {
    // A stop under way ends the stream itself; a start carries out what is kept for it.
    if (change_ == Under::stop) return Change::notReceived;
    stopKept_ = unpublish;
    return Change::kept;
  }
  if (loopReads_.load()) return Change::loopReads;
  if (!receiving_) return Change::notReceived;
  receiving_ = false;
  change_ = Under::stop;
  return Change::marked;
}

// Carries out a stop kept during the start, calling `unpublish` without the lock. If a closing was
// kept as well, the closing is what gets reported.
DataReceiver::Kept DataReceiver::endStart() noexcept {
  std::function<void()> unpublish;
  {
    Lock lock(accessMutex_);
    unpublish = std::exchange(stopKept_, nullptr);
    if (unpublish) receiving_ = false;
  }
  if (unpublish) unpublishGuarded(unpublish);
  if (endChange(unpublish != nullptr)) return Kept::closing;
  return unpublish ? Kept::stop : Kept::nothing;
}

void DataReceiver::unpublishGuarded(const std::function<void()>& unpublish) noexcept {
  try {
    unpublish();
  } catch (...) {  // the socket is closed regardless
  }
}

bool DataReceiver::endChange(bool close) noexcept {
  bool kept;
  {
    Lock lock(accessMutex_);
    change_ = Under::nothing;
    stopKept_ = nullptr;  // kept while the start carried out another: the same stop
    kept = std::exchange(closeKept_, false);
    // Closed before the lock is released, so a waiter that sees no change under way also sees the
    // stream ended.
    if (close || kept) stop();
  }
  changeEnded_.notify_all();
  return kept;
}

bool DataReceiver::closeUnlessLoopReads() {
  Lock lock(accessMutex_);
  if (loopReads_.load()) return false;
  if (awaitNoChange(lock)) {
    stop();
  } else {
    // The change still holds its mark under this lock, so its endChange will find the flag and
    // close.
    closeKept_ = true;
  }
  return true;
}

// Separate from endStart, which is noexcept and can only return what it found.
void DataReceiver::throwIfKept(Kept kept) {
  switch (kept) {
    case Kept::nothing:
      return;
    case Kept::closing:
      throw RealtimeStateException(
          internal::make_error_code(internal::ApiErrorCode::networkConnection).message() +
          " (the receiver was closed while the stream started)");
    case Kept::stop:
      throw RealtimeStateException(
          std::string(internal::getExceptionStr(internal::kNotReceivingText)) +
          " (the stream was stopped while it started)");
  }
}

void DataReceiver::throwUnlessConnected() const {
  if (!isConnected()) {
    throw RealtimeStateException(
        internal::make_error_code(internal::ApiErrorCode::networkConnection).message());
  }
}

// The type must match the stored one exactly, with no conversion. An unknown name or another type
// gives −1 and leaves `value` unchanged; a lost connection throws instead.
template <typename T>
int DataReceiver::getData(const std::string& name, T& value) const {
  throwUnlessConnected();
  std::lock_guard<std::mutex> lock(mutex_);
  const internal::FieldValue* field = recipe_.find(name);
  const T* held = field ? std::get_if<T>(field) : nullptr;
  if (!held) return -1;
  value = *held;
  return 0;
}

template int DataReceiver::getData(const std::string&, std::uint8_t&) const;
template int DataReceiver::getData(const std::string&, std::uint64_t&) const;
template int DataReceiver::getData(const std::string&, double&) const;
template int DataReceiver::getData(const std::string&, std::array<double, 5>&) const;
template int DataReceiver::getData(const std::string&, std::array<double, 6>&) const;
template int DataReceiver::getData(const std::string&, std::array<double, 7>&) const;
template int DataReceiver::getData(const std::string&, std::array<double, 16>&) const;
template int DataReceiver::getData(const std::string&, std::array<bool, 7>&) const;

// Accepts only double arrays of 5, 6, 7 or 16 elements; a single double gives −1. Unlike getData
// it empties the output even when it fails.
int DataReceiver::getDataAsVector(const std::string& name, std::vector<double>& values) const {
  throwUnlessConnected();
  values.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  const internal::FieldValue* field = recipe_.find(name);
  if (!field) return -1;
  const bool copied = assignIfDoubles<5>(*field, values) || assignIfDoubles<6>(*field, values) ||
                      assignIfDoubles<7>(*field, values) || assignIfDoubles<16>(*field, values);
  return copied ? 0 : -1;
}

}  // namespace tarvo
