// Text forms of the library's value types, option enumerations and error codes for fmt and
// spdlog ("{}"). Kept apart from the type headers so that they do not pull fmt in.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <iosfwd>
#include <string_view>
#include <system_error>

#include "kelmon_sdk/types.h"

namespace tarvo::internal {

// Printed names of the option enumerations; a value outside the table gets the fallback.
std::string_view enumName(OperateMode value);
std::string_view enumName(OperationState value);
std::string_view enumName(Event value);
std::string_view enumName(MotionControlMode value);
std::string_view enumName(StopLevel value);
std::string_view enumName(DragParameter::Space value);
std::string_view enumName(DragParameter::Type value);
std::string_view enumName(dorselOpt::Vout value);
std::string_view enumName(AvoidSingularityMethod value);
std::string_view enumName(JogOpt::Space value);
std::string_view enumName(CartesianPosition::Offset::Type value);
std::string_view enumName(FrameType value);

// The event's name ("moveExecution", "safety", "rlExecution", "logReporter"; "unknown").
std::ostream& operator<<(std::ostream& out, Event event);

// Accepts the format options of a string. With kPadded the name is written through them
// (width, fill, alignment); otherwise they are ignored and the bare name written.
template <typename Enum, bool kPadded>
struct EnumNameFormatter : fmt::formatter<fmt::string_view> {
  fmt::format_context::iterator format(Enum value, fmt::format_context& ctx) const {
    const std::string_view name = enumName(value);
    if constexpr (kPadded) {
      return fmt::formatter<fmt::string_view>::format(fmt::string_view(name), ctx);
    } else {
      return std::copy(name.begin(), name.end(), ctx.out());
    }
  }
};

// Value types take no format options.
struct PlainFormatter {
  constexpr fmt::format_parse_context::iterator parse(fmt::format_parse_context& ctx) {
    return ctx.begin();
  }
};

}  // namespace tarvo::internal

template <>
struct fmt::formatter<tarvo::OperateMode>
    : tarvo::internal::EnumNameFormatter<tarvo::OperateMode, true> {};
template <>
struct fmt::formatter<tarvo::AvoidSingularityMethod>
    : tarvo::internal::EnumNameFormatter<tarvo::AvoidSingularityMethod, true> {};
template <>
struct fmt::formatter<tarvo::JogOpt::Space>
    : tarvo::internal::EnumNameFormatter<tarvo::JogOpt::Space, true> {};
template <>
struct fmt::formatter<tarvo::OperationState>
    : tarvo::internal::EnumNameFormatter<tarvo::OperationState, false> {};
template <>
struct fmt::formatter<tarvo::Event> : tarvo::internal::EnumNameFormatter<tarvo::Event, false> {};
template <>
struct fmt::formatter<tarvo::MotionControlMode>
    : tarvo::internal::EnumNameFormatter<tarvo::MotionControlMode, false> {};
template <>
struct fmt::formatter<tarvo::StopLevel>
    : tarvo::internal::EnumNameFormatter<tarvo::StopLevel, false> {};
template <>
struct fmt::formatter<tarvo::DragParameter::Space>
    : tarvo::internal::EnumNameFormatter<tarvo::DragParameter::Space, false> {};
template <>
struct fmt::formatter<tarvo::DragParameter::Type>
    : tarvo::internal::EnumNameFormatter<tarvo::DragParameter::Type, false> {};
template <>
struct fmt::formatter<tarvo::dorselOpt::Vout>
    : tarvo::internal::EnumNameFormatter<tarvo::dorselOpt::Vout, false> {};
template <>
struct fmt::formatter<tarvo::FrameType>
    : tarvo::internal::EnumNameFormatter<tarvo::FrameType, false> {};

// "trans:[x, y, z], rpy:[a, b, c]"
template <>
struct fmt::formatter<tarvo::Frame> : tarvo::internal::PlainFormatter {
  fmt::format_context::iterator format(const tarvo::Frame& frame, fmt::format_context& ctx) const;
};

// The Frame text, then ", conf:[...]" when conf is not empty.
template <>
struct fmt::formatter<tarvo::CartesianPosition> : tarvo::internal::PlainFormatter {
  fmt::format_context::iterator format(const tarvo::CartesianPosition& position,
                                       fmt::format_context& ctx) const;
};

// Nothing for type none; otherwise "offset:<type> <Frame text>".
template <>
struct fmt::formatter<tarvo::CartesianPosition::Offset> : tarvo::internal::PlainFormatter {
  fmt::format_context::iterator format(const tarvo::CartesianPosition::Offset& offset,
                                       fmt::format_context& ctx) const;
};

// "m:<mass>, cog:[x, y, z]"
template <>
struct fmt::formatter<tarvo::Load> : tarvo::internal::PlainFormatter {
  fmt::format_context::iterator format(const tarvo::Load& load, fmt::format_context& ctx) const;
};

// "end:<Frame text>, ref:<Frame text>, load:<Load text>"
template <>
struct fmt::formatter<tarvo::Toolset> : tarvo::internal::PlainFormatter {
  fmt::format_context::iterator format(const tarvo::Toolset& toolset,
                                       fmt::format_context& ctx) const;
};

// An error code prints as its value alone. fmt 10 and later bring a formatter of their own
// (fmt/std.h), which this one would collide with; the library's own lines print the value.
#if FMT_VERSION < 100000
template <>
struct fmt::formatter<std::error_code> : fmt::formatter<int> {
  fmt::format_context::iterator format(const std::error_code& code,
                                       fmt::format_context& ctx) const {
    return fmt::formatter<int>::format(code.value(), ctx);
  }
};
#endif
