// Registers: the public templates of BaseRobot and the core's requests behind them, for bool,
// int, float and a std::vector of each.
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;
using internal::GlobalLogger;
using internal::traceLine;

// Moves register values between callers and the controller as JSON. The BaseRobot templates choose
// at compile time between a single element and a whole array, and hand over to the core. The core
// builds the parameters, sends the request and passes the reply to the reply readers, whose
// integer codes become `ec`. A failed request ends a call before its reply is looked at, so the
// transport's error is the one reported.
template <typename T>
struct IsRegisterVector : std::false_type {};
template <typename T>
struct IsRegisterVector<std::vector<T>> : std::true_type {};

// A register value on the wire: booleans, integers and reals (a float widened).
template <typename T>
Json::Value registerValueJson(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    return Json::Value(static_cast<double>(value));
  } else {
    return Json::Value(value);
  }
}

// NaN and infinities have no JSON number form, so they are stopped here before a request is made.
template <typename T>
bool isSendableRegisterValue(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    return std::isfinite(value);
  } else {
    return true;
  }
}

// "[a, b, ...]", booleans as "true" and "false".
template <typename V>
std::string registerValuesText(const V& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    // The cast gives fmt the plain element type for vector<bool> too, whose elements are packed
    // bits rather than bool objects.
    text += fmt::format("{}", static_cast<typename V::value_type>(values[i]));
  }
  return text + "]";
}

void writeRegisterRequest(BaseRobot::Impl& core, const Json::Value& params, Json::Value& reply,
                          std::error_code& ec) {
  core.service_->command("register.write", params, reply, ec,
                         internal::LinkTimeouts::current().request);
}

}  // namespace

// `key` is sent as a member with a null value and then looked up under the same text in the reply.
// A plain 0 reply leaves `ec` clear and the result null, so callers must still check the kind of
// what they get.
Json::Value BaseRobot::Impl::readRegister(const std::string& key, std::error_code& ec) {
  Json::Value params;
  params[key] = Json::Value();
  Json::Value reply;
  service_->get("register.values", params, reply, ec);
  if (ec) return Json::Value();
  Json::Value member;
  ec = internal::make_error_code(internal::readRegisterValues(
      reply, key, static_cast<int>(ApiErrorCode::readRegisterFailed), member));
  return member;
}

template <typename T>
void BaseRobot::Impl::readRegister(std::string name, unsigned int index, T& value,
                                   std::error_code& ec) {
  // Index 2 of register "r" is requested as "r.#2"; writes send name and index as separate members
  // instead.
  const Json::Value member = readRegister(name + ".#" + std::to_string(index), ec);
  if (ec) return;
  const std::optional<T> read = internal::readRegisterElement<T>(member);
  // Also catches the null member left by a plain 0 reply; `value` then keeps what the caller had.
  if (!read) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  value = *read;
}

template <typename T>
void BaseRobot::Impl::readRegisterArray(const std::string& name, std::vector<T>& values,
                                        std::error_code& ec) {
  const Json::Value member = readRegister(name, ec);
  if (ec) return;
  // Cleared only once the request has succeeded. The reader leaves its output alone on failure, so
  // a reply that cannot be converted yields an empty vector, while a failed request keeps the old
  // contents.
  values.clear();
  ec = internal::make_error_code(internal::readRegisterArray(member, values));
}

template <typename T>
void BaseRobot::Impl::writeRegister(const std::string& name, unsigned int index, const T& value,
                                    std::error_code& ec) {
  if (isSendableRegisterValue(value)) {
    Json::Value params;
    params["name"] = name;
    params["bias"] = index;
    params["value"] = registerValueJson(value);
    Json::Value reply;
    writeRegisterRequest(*this, params, reply, ec);
    // An element write needs a numeric answer: a null or text reply becomes -260, and -1 is passed
    // on as it is.
    if (!ec) ec = internal::make_error_code(internal::readElementWriteReply(reply));
  } else {
    ec = ApiErrorCode::argumentInvalid;
  }
  // Reached on every path, so refused and failed writes are logged with their code too.
  traceLine(logger(), spdlog::level::info, "uid: {} | writeRegister {}, {}, {} ({})",
            GlobalLogger::uid, name, index, value, ec.value());
}

template <typename V>
void BaseRobot::Impl::writeRegisterArray(const std::string& name, const V& values,
                                         std::error_code& ec) {
  Json::Value params;
  params["name"] = name;
  params["type"] = "array";
  // Starting from an explicit array makes an empty `values` go out as [] instead of null.
  Json::Value& array = params["value"] = Json::Value(Json::arrayValue);
  bool sendable = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const typename V::value_type value = values[i];
    // One bad element blocks the whole write: for {1, NaN, 2} the flag turns false at NaN, stays
    // false, and nothing is sent.
    sendable = sendable && isSendableRegisterValue(value);
    array.append(registerValueJson(value));
  }
  if (sendable) {
    Json::Value reply;
    writeRegisterRequest(*this, params, reply, ec);
    if (!ec) {
      // More lenient than the element write: a reply that is no integer counts as success, and -1
      // becomes writeRegisterFailed.
      ec = internal::make_error_code(internal::readArrayWriteReply(
          reply, static_cast<int>(ApiErrorCode::writeRegisterFailed)));
    }
  } else {
    ec = ApiErrorCode::argumentInvalid;
  }
  traceLine(logger(), spdlog::level::info, "uid: {} | writeRegister {}, {} ({})", GlobalLogger::uid,
            name, registerValuesText(values), ec.value());
}

// For a vector T the whole register is read and `index` is ignored. Being noexcept, an exception
// that escapes the core ends the program, so failures have to travel through `ec`.
template <typename T>
void BaseRobot::readRegister(const std::string& name, unsigned int index, T& value,
                             std::error_code& ec) noexcept {
  if constexpr (IsRegisterVector<T>::value) {
    impl_->readRegisterArray(name, value, ec);
  } else {
    impl_->readRegister<T>(name, index, value, ec);
  }
}

template <typename T>
void BaseRobot::writeRegister(const std::string& name, unsigned int index, T value,
                              std::error_code& ec) noexcept {
  if constexpr (IsRegisterVector<T>::value) {
    impl_->writeRegisterArray(name, value, ec);
  } else {
    impl_->writeRegister<T>(name, index, value, ec);
  }
}

// The template bodies live in this source file, so other translation units can link only to the
// types instantiated here. Each use covers reading and writing of T and of std::vector<T>; a new
// element type also needs a branch in readRegisterElement, whose static_assert rejects it
// otherwise.
#define KELMON_REGISTER_INSTANCES(T)                                                 \
  template void BaseRobot::readRegister<T>(const std::string&, unsigned int, T&,     \
                                           std::error_code&) noexcept;               \
  template void BaseRobot::writeRegister<T>(const std::string&, unsigned int, T,     \
                                            std::error_code&) noexcept;              \
  template void BaseRobot::readRegister<std::vector<T>>(                             \
      const std::string&, unsigned int, std::vector<T>&, std::error_code&) noexcept; \
  template void BaseRobot::writeRegister<std::vector<T>>(                            \
      const std::string&, unsigned int, std::vector<T>, std::error_code&) noexcept;

KELMON_REGISTER_INSTANCES(bool)
KELMON_REGISTER_INSTANCES(int)
KELMON_REGISTER_INSTANCES(float)

#undef KELMON_REGISTER_INSTANCES

}  // namespace tarvo
