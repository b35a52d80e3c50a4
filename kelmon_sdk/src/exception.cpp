/*
 * Builds the exception messages by putting category tags in front of the caller's text. Each
 * derived constructor tags its text and passes the result to its base, which may tag it again, so
 * the outermost category ends up first. The language is read during construction, so a later
 * change of language does not alter an existing message.
 */
#include "kelmon_sdk/exception.h"

#include "errors/language.h"

namespace tarvo {
namespace {

struct Tag {
  const char* cn;
  const char* en;
};

constexpr Tag kNetwork = {"网络异常", "network"};
constexpr Tag kExecution = {"执行异常", "execute"};
constexpr Tag kProtocol = {"通信协议错误", "protocol"};
constexpr Tag kInvalidOperation = {"非法操作", "invalidOperaiton"};
constexpr Tag kArgument = {"参数错误", "invalidArguments"};
constexpr Tag kRealtime = {"实时模式异常", "realtime"};
constexpr Tag kRealtimeMotion = {"运动错误", "rtMotion"};
constexpr Tag kRealtimeState = {"状态错误", "rtState"};
// In Chinese this tag reads the same as kArgument; the realtime tag that the base class puts in
// front tells the two messages apart.
constexpr Tag kRealtimeParameter = {"参数错误", "rtParameter"};

// The tag in the current language, ": " and the text.
std::string tagged(const Tag& tag, const std::string& text) {
  // The tag becomes a std::string first because two C strings cannot be joined with +.
  return std::string(internal::languageIndex() == 0 ? tag.cn : tag.en) + ": " + text;
}

}  // namespace

Exception::Exception(const std::string& message) : message_(message) {}
Exception::~Exception() = default;
// The pointer refers to the exception's own message, so it must not be kept after the exception is
// destroyed.
const char* Exception::what() const noexcept { return message_.c_str(); }

NetworkException::NetworkException(const std::string& text) : Exception(tagged(kNetwork, text)) {}
NetworkException::~NetworkException() = default;

ExecutionException::ExecutionException(const std::string& text)
    : Exception(tagged(kExecution, text)) {}
ExecutionException::~ExecutionException() = default;

// Two tags are added, this one and then the base's: text "x" gives "execute: protocol: x" in
// English.
ProtocolException::ProtocolException(const std::string& text)
    : ExecutionException(tagged(kProtocol, text)) {}
ProtocolException::~ProtocolException() = default;

InvalidOperationException::InvalidOperationException(const std::string& text)
    : ExecutionException(tagged(kInvalidOperation, text)) {}
InvalidOperationException::~InvalidOperationException() = default;

ArgumentException::ArgumentException(const std::string& text)
    : Exception(tagged(kArgument, text)) {}
ArgumentException::~ArgumentException() = default;

RealtimeControlException::RealtimeControlException(const std::string& text)
    : Exception(tagged(kRealtime, text)) {}
RealtimeControlException::~RealtimeControlException() = default;

// For flag 5 in English the finished message is "realtime: rtMotion: (5-EStop)".
RealtimeMotionException::RealtimeMotionException(const std::string& text)
    : RealtimeControlException(tagged(kRealtimeMotion, text)) {}
RealtimeMotionException::~RealtimeMotionException() = default;

RealtimeStateException::RealtimeStateException(const std::string& text)
    : RealtimeControlException(tagged(kRealtimeState, text)) {}
RealtimeStateException::~RealtimeStateException() = default;

RealtimeParameterException::RealtimeParameterException(const std::string& text)
    : RealtimeControlException(tagged(kRealtimeParameter, text)) {}
RealtimeParameterException::~RealtimeParameterException() = default;

}  // namespace tarvo
