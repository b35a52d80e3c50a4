#include "network/data_receiver.h"

#include <algorithm>
#include <variant>

#include <spdlog/logger.h>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "network/link_timeouts.h"

namespace tarvo {
namespace {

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
  return recipe_.set(names, dof);
}

void DataReceiver::stop() {
  UdpService::stop();
  receiving_ = false;
}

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

void DataReceiver::flush() {
  while (_receive(std::chrono::nanoseconds::zero())) {
  }
}

void DataReceiver::waitForReceiver() {
  if (updateOnce(internal::LinkTimeouts::current().firstStatePacket) == 0) {
    throw RealtimeStateException(internal::getExceptionStr(internal::kNoFeedbackText));
  }
  receiving_ = true;
}

bool DataReceiver::isReceiving() const { return receiving_; }

DataReceiver::LoopClaim DataReceiver::claimForLoop() {
  std::lock_guard<std::mutex> lock(accessMutex_);
  if (!receiving_) return LoopClaim::notReceiving;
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
                                   spdlog::logger* logger) const {
  if (names != getRecipesSet()) {
    if (logger) logger->error("startReceiveRobotState already start receive");
    throw RealtimeStateException(internal::getExceptionStr(internal::kAlreadyReceivingText));
  }
  if (logger) logger->error("startReceiveRobotState already start receiving");
}

void DataReceiver::throwUnlessConnected() const {
  if (!isConnected()) {
    throw RealtimeStateException(
        internal::make_error_code(internal::ApiErrorCode::networkConnection).message());
  }
}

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
