/*
 * Builds the tables that tie each real-time field name to a typed zero value, and gives the packet
 * size of a value. The three state maps come from one template that differs by axis count, and
 * stateFieldMap picks among them. The type held in a map entry decides the field's size, because
 * variantSize goes by the variant's index.
 */
#include "network/rt_fields.h"

namespace tarvo::internal {
namespace {

// The wire size of each alternative, by index.
constexpr std::array<std::size_t, std::variant_size_v<FieldValue>> kWireSizes = {
    1, 8, 1, 8, 5 * 8, 6 * 8, 7 * 8, 16 * 8, RtErrors::kFlagCount, 7};

template <std::size_t N>
using Doubles = std::array<double, N>;

// The names whose value is an array of one double per axis.
constexpr const char* kPerAxisFields[] = {"q_m",
                                          "q_c",
                                          "dq_m",
                                          "dq_c",
                                          "ddq_m",
                                          "ddq_c",
                                          "tau_m",
                                          "tau_c",
                                          "tau_filtered_m",
                                          "tau_vel_c",
                                          "theta_m",
                                          "theta_vel_m",
                                          "motor_tau",
                                          "motor_tau_filtered"};

// The names of the 7- and 6-axis maps that a 5-axis arm lacks.
constexpr const char* kNotOnFiveAxes[] = {"ddq_m", "pos_vel_m", "pos_acc_m", "io_keypad"};

// Axes must be a length for which FieldValue has an array of doubles: 8 would not compile.
template <std::size_t Axes>
FieldMap makeStateMap() {
  // The exact type of each zero matters: std::uint64_t{0} makes "ts" 8 bytes long, while
  // std::uint8_t{0} makes "motion_mode" 1.
  FieldMap map = {
      {"ts", std::uint64_t{0}},
      {"errors", RtErrors{}},
      {"pos_m", Doubles<16>{}},
      {"pos_c", Doubles<16>{}},
      {"pos_abc_m", Doubles<6>{}},
      {"pos_vel_m", Doubles<6>{}},
      {"pos_vel_c", Doubles<6>{}},
      {"pos_acc_m", Doubles<6>{}},
      {"pos_acc_c", Doubles<6>{}},
      {"ex_q_m", Doubles<6>{}},
      {"ex_dq_m", Doubles<6>{}},
      {"ex_motor_m", Doubles<6>{}},
      {"tau_ext_base", Doubles<6>{}},
      {"tau_ext_stiff", Doubles<6>{}},
      {"psi_m", 0.0},
      {"psi_c", 0.0},
      {"psi_vel_c", 0.0},
      {"psi_acc_c", 0.0},
      {"motion_mode", std::uint8_t{0}},
      {"control_mode", std::uint8_t{0}},
      {"io_keypad", std::array<bool, 7>{}},
  };
  for (const char* name : kPerAxisFields) map.emplace(name, Doubles<Axes>{});
  if constexpr (Axes == 5) {
    // Must follow the loop over kPerAxisFields, which is what adds "ddq_m"; erased earlier, it
    // would come back.
    for (const char* name : kNotOnFiveAxes) map.erase(name);
  }
  return map;
}

}  // namespace

// kWireSizes must keep the order of FieldValue's alternatives: six doubles have index 5 and give
// 48. An alternative added without an entry at the end would compile and get size 0.
std::size_t variantSize(const FieldValue& value) { return kWireSizes[value.index()]; }

const FieldMap StateFieldMap7 = makeStateMap<7>();
const FieldMap StateFieldMap6 = makeStateMap<6>();
const FieldMap StateFieldMap5 = makeStateMap<5>();

// RtMotionUdpService::setCmds checks command names against these keys.
const FieldMap CommandFieldMap = {
    {"ts", std::uint64_t{0}}, {"q_c", Doubles<7>{}}, {"pos_c", Doubles<6>{}}, {"psi_valid", false},
    {"control_byte", false},  {"psi_c", 0.0},        {"tau_c", Doubles<7>{}},
};

const FieldMap& stateFieldMap(unsigned short dof) {
  if (dof == 6) return StateFieldMap6;
  if (dof == 5) return StateFieldMap5;
  return StateFieldMap7;
}

}  // namespace tarvo::internal
