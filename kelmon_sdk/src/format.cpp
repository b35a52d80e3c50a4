/*
 * Turns the SDK's enums and posture types into text for messages and logs. Each enumName overload
 * keeps a table of names and looks the value up through nameAt, so a table's order must follow the
 * enumerators' numbering, and a value outside it yields that overload's fallback. The fmt
 * formatters nest: a toolset is printed through the formatters of its frames and its load, and a
 * position through that of its base frame. No state is shared, and the returned views point at
 * string literals, so they stay valid for the whole run.
 */
#include "kelmon_sdk/format.h"

#include <fmt/ranges.h>

#include <array>
#include <ostream>

namespace tarvo::internal {
namespace {

// The name at `value`'s index, or `fallback` outside the table.
template <std::size_t N>
std::string_view nameAt(int value, const std::array<std::string_view, N>& names,
                        std::string_view fallback) {
  // Both ends are checked before indexing, and the cast keeps the comparison with N unsigned. With
  // four names, 3 gives the last one, while 4 and -1 give the fallback.
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : fallback;
}

// Fallback for the option enums below, whose tables have no name of their own for an unknown
// value.
constexpr std::string_view kInvalid = "invalid";

}  // namespace

std::string_view enumName(OperateMode value) {
  static constexpr std::array<std::string_view, 2> kNames = {"manual", "auto"};
  return nameAt(static_cast<int>(value), kNames, "unknown");
}

std::string_view enumName(OperationState value) {
  static constexpr std::array<std::string_view, 12> kNames = {"unknown",
                                                              "idle",
                                                              "jog",
                                                              "zfk",
                                                              "drag",
                                                              "program",
                                                              "demo",
                                                              "dynamic_identify",
                                                              "friction_identify",
                                                              "load_identify",
                                                              "in_motion",
                                                              "jog_in_motion"};
  // The enumeration starts at -1, so the index is shifted by one: -1 gives "unknown", 0 gives
  // "idle" and 10 gives "jog_in_motion". A value of 11 becomes index 12, past the twelve names,
  // and falls back to "unknown". A new state must be appended in the same shifted order.
  return nameAt(static_cast<int>(value) + 1, kNames, "unknown");
}

std::string_view enumName(Event value) {
  static constexpr std::array<std::string_view, 4> kNames = {"moveExecution", "safety",
                                                             "rlExecution", "logReporter"};
  return nameAt(static_cast<int>(value), kNames, "unknown");
}

std::ostream& operator<<(std::ostream& out, Event event) { return out << enumName(event); }

std::string_view enumName(MotionControlMode value) {
  static constexpr std::array<std::string_view, 4> kNames = {"Idle", "NrtCommand", "NrtRLTask",
                                                             "RtCommand"};
  // The fallback equals the name of value 0, so in the text an unrecognised mode cannot be told
  // from a real Idle.
  return nameAt(static_cast<int>(value), kNames, "Idle");
}

std::string_view enumName(StopLevel value) {
  static constexpr std::array<std::string_view, 4> kNames = {"stop0", "stop1", "stop2",
                                                             "suppleStop"};
  return nameAt(static_cast<int>(value), kNames, kInvalid);
}

std::string_view enumName(DragParameter::Space value) {
  static constexpr std::array<std::string_view, 2> kNames = {"jointSpace", "cartesianSpace"};
  // This enum is unscoped and converts to int by itself, which is why the cast used for the scoped
  // enums is absent here and in the similar overloads below.
  return nameAt(value, kNames, kInvalid);
}

std::string_view enumName(DragParameter::Type value) {
  static constexpr std::array<std::string_view, 3> kNames = {"translationOnly", "rotationOnly",
                                                             "freely"};
  return nameAt(value, kNames, kInvalid);
}

std::string_view enumName(dorselOpt::Vout value) {
  static constexpr std::array<std::string_view, 4> kNames = {"off", "reserve", "12v", "24v"};
  return nameAt(value, kNames, kInvalid);
}

std::string_view enumName(AvoidSingularityMethod value) {
  static constexpr std::array<std::string_view, 3> kNames = {"lockAxis4", "wrist", "jointWay"};
  return nameAt(static_cast<int>(value), kNames, kInvalid);
}

std::string_view enumName(JogOpt::Space value) {
  // The names are laid out in two rows of four but indexed straight through: 3 is "toolFrame", 4
  // is "wobjFrame" and 7 is "baseParallel".
  static constexpr std::array<std::string_view, 8> kNames = {
      "world",     "flange",     "baseFrame",        "toolFrame",
      "wobjFrame", "jointSpace", "singularityAvoid", "baseParallel"};
  return nameAt(value, kNames, kInvalid);
}

std::string_view enumName(CartesianPosition::Offset::Type value) {
  static constexpr std::array<std::string_view, 3> kNames = {"none", "offs", "relTool"};
  return nameAt(value, kNames, "");
}

std::string_view enumName(FrameType value) {
  static constexpr std::array<std::string_view, 7> kNames = {"world", "base", "flange", "tool",
                                                             "wobj",  "path", "rail"};
  // The table covers more frames than a given command may accept, so a name from here does not
  // mean that the frame is supported there.
  return nameAt(static_cast<int>(value), kNames, "unknown");
}

}  // namespace tarvo::internal

fmt::format_context::iterator fmt::formatter<tarvo::Frame>::format(const tarvo::Frame& frame,
                                                                   format_context& ctx) const {
  // `trans` and `rpy` are printed as ranges, which works only because fmt/ranges.h is included
  // above.
  return fmt::format_to(ctx.out(), "trans:{}, rpy:{}", frame.trans, frame.rpy);
}

fmt::format_context::iterator fmt::formatter<tarvo::CartesianPosition>::format(
    const tarvo::CartesianPosition& position, format_context& ctx) const {
  // The cast to the base class picks the Frame formatter. Without it the call would select this
  // same formatter again and recurse without end.
  auto out = fmt::format_to(ctx.out(), "{}", static_cast<const tarvo::Frame&>(position));
  // An empty configuration is left out altogether, label included, so the text ends after the rpy
  // values.
  if (position.conf.empty()) return out;
  // Writing goes on from `out`, the position after the frame's text, and not from ctx.out() again.
  return fmt::format_to(out, ", conf:{}", position.conf);
}

fmt::format_context::iterator fmt::formatter<tarvo::CartesianPosition::Offset>::format(
    const tarvo::CartesianPosition::Offset& offset, format_context& ctx) const {
  // An offset of type none prints nothing; returning the iterator unmoved is how a formatter
  // produces empty output.
  if (offset.type == tarvo::CartesianPosition::Offset::none) return ctx.out();
  return fmt::format_to(ctx.out(), "offset:{} {}", tarvo::internal::enumName(offset.type),
                        offset.frame);
}

fmt::format_context::iterator fmt::formatter<tarvo::Load>::format(const tarvo::Load& load,
                                                                  format_context& ctx) const {
  return fmt::format_to(ctx.out(), "m:{}, cog:{}", load.mass, load.cog);
}

fmt::format_context::iterator fmt::formatter<tarvo::Toolset>::format(const tarvo::Toolset& toolset,
                                                                     format_context& ctx) const {
  // Both frames and the load go through their own formatters, so a change to either format also
  // changes every printed toolset.
  return fmt::format_to(ctx.out(), "end:{}, ref:{}, load:{}", toolset.end, toolset.ref,
                        toolset.load);
}
