/*
 * Checks the tables that map real-time field names to variants giving each field's type and size.
 * Entry counts and byte totals pin the tables as a whole, and single lookups pin sizes, the choice
 * of table by axis count, and which names belong to which table.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "kelmon_sdk/rt_supported_fields.h"
#include "network/rt_fields.h"

namespace {

using namespace tarvo::internal;

// Adds up variantSize over the entries. The size_t start value matters: accumulate sums in the
// type of that argument.
std::size_t wireBytes(const FieldMap& map) {
  return std::accumulate(map.begin(), map.end(), std::size_t{0}, [](std::size_t sum, auto& entry) {
    return sum + variantSize(entry.second);
  });
}

TEST(SdkRtFieldsTest, MapsHoldTheirEntriesAndBytes) {
  const struct {
    const FieldMap& map;
    std::size_t entries;
    std::size_t bytes;
  } cases[] = {{StateFieldMap7, 35, 1589}, {StateFieldMap6, 35, 1477}, {StateFieldMap5, 31, 1222}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.map.size(), c.entries);
    EXPECT_EQ(wireBytes(c.map), c.bytes);
  }
  EXPECT_EQ(CommandFieldMap.size(), 7u);
}

TEST(SdkRtFieldsTest, PerAxisFieldsFollowTheAxisCount) {
  const struct {
    unsigned short dof;
    std::size_t bytes;
  } cases[] = {{3, 56}, {4, 56}, {7, 56}, {6, 48}, {5, 40}, {0, 56}};
  // A per-axis field takes 8 bytes an axis, so 6 axes give 48 and 5 give 40. The counts 0, 3 and 4
  // get the 7-axis size, 56.
  for (const auto& c : cases) {
    const FieldMap& map = stateFieldMap(c.dof);
    for (const char* name : {tarvo::RtSupportedFields::jointPos_m, "tau_m", "motor_tau"}) {
      EXPECT_EQ(variantSize(map.at(name)), c.bytes) << name << " on " << c.dof << " axes";
    }
    // Cartesian and external-axis fields do not follow it.
    EXPECT_EQ(variantSize(map.at("pos_m")), 128u);
    EXPECT_EQ(variantSize(map.at("ex_q_m")), 48u);
  }
  EXPECT_EQ(variantSize(StateFieldMap6.at("errors")), 20u);
  EXPECT_EQ(variantSize(StateFieldMap6.at("io_keypad")), 7u);
  // index() tells which alternative the variant holds, so this pins the type and not just the
  // size.
  EXPECT_EQ(StateFieldMap6.at("psi_m").index(), 1u);
}

TEST(SdkRtFieldsTest, NamesMatchExactly) {
  for (const char* name : {"Q_M", "q_m ", " q_m", "q", ""}) {
    EXPECT_EQ(StateFieldMap7.count(name), 0u) << '"' << name << '"';
  }
  for (const char* name : {"ddq_m", "pos_vel_m", "pos_acc_m", "io_keypad"}) {
    EXPECT_EQ(StateFieldMap6.count(name), 1u) << name;
    EXPECT_EQ(StateFieldMap5.count(name), 0u) << name;
  }
  for (const char* name : {"psi_valid", "control_byte"}) {
    EXPECT_EQ(CommandFieldMap.count(name), 1u) << name;
    EXPECT_EQ(StateFieldMap7.count(name), 0u) << name;
  }
}

}  // namespace
