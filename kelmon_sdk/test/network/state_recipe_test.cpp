// The recipe and the decode of state packets, without a socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "errors/rt_errors.h"
#include "kelmon_sdk/exception.h"
#include "network/binary_io.h"
#include "network/state_recipe.h"
#include "support/fake_controller.h"

namespace {

using kelmon_test::leDoubles;
using kelmon_test::leU64;
using tarvo::internal::StateRecipe;

// Feeds StateRecipe hand-built packets and checks the sizes, values and exceptions that result. A
// call to set chooses the fields and the axis count, decode reads a packet laid out that way, and
// find gives access to the stored values. Each packet starts with 8 bytes of "ts" and 20 error
// bytes, here all zero, so an empty recipe already takes 28 bytes; the chosen fields follow in
// name order. The byte order flag is a global shared by all tests, so a test that changes it has
// to put it back.
const std::string kNoErrors(20, '\0');

template <typename T>
T valueOf(const StateRecipe& recipe, const std::string& name) {
  // A missing field is reported and yields a default value, so the test goes on. A T other than
  // the type the field holds makes std::get throw.
  const tarvo::internal::FieldValue* value = recipe.find(name);
  EXPECT_NE(value, nullptr) << name;
  return value ? std::get<T>(*value) : T{};
}

// Fields of exactly 1024 bytes on six axes: with "ts" and "errors" a 1052-byte packet.
const std::set<std::string> kLargestSixAxisRecipe = {
    "pos_m",     "pos_c",  "pos_abc_m", "pos_vel_m",  "pos_vel_c",    "pos_acc_m",
    "pos_acc_c", "ex_q_m", "ex_dq_m",   "ex_motor_m", "tau_ext_base", "tau_ext_stiff",
    "q_m",       "q_c",    "dq_m",      "dq_c",       "ddq_m",        "ddq_c"};

TEST(SdkStateRecipeTest, PacketSizeOfRecipes) {
  std::set<std::string> oneTooMany = kLargestSixAxisRecipe;
  // This field takes a single byte, which brings the fields to 1025 bytes.
  oneTooMany.insert("motion_mode");
  const struct {
    std::set<std::string> names;
    unsigned short dof;
    int result;
    std::size_t size;
  } cases[] = {
      {{"q_m"}, 6, 0, 76},
      {{"q_m"}, 7, 0, 84},
      {{"q_m"}, 3, 0, 84},
      {{"q_m", "tau_m"}, 6, 0, 124},
      {{}, 6, 0, 28},
      {{"ts"}, 6, 0, 36},  // "ts" twice
      {kLargestSixAxisRecipe, 6, 0, 1052},
      {oneTooMany, 6, -1, 1052},
      {{"q_m", "no_such_field"}, 6, -1, 1052},
      {{"io_keypad"}, 5, -1, 1052},
  };
  for (const auto& c : cases) {
    // Each case has a fresh recipe, so the 1052 expected after a refusal is the size reported
    // before any recipe was accepted. For accepted ones the size is 28 plus the fields: q_m on 6
    // axes gives 28 + 6 * 8 = 76. With 3 axes it is 84, the same as with 7.
    StateRecipe recipe;
    EXPECT_EQ(recipe.set(c.names, c.dof), c.result) << c.size;
    EXPECT_EQ(recipe.expectedSize(), c.size);
  }
}

TEST(SdkStateRecipeTest, RefusedRecipeKeepsThePreviousOne) {
  StateRecipe recipe;
  ASSERT_EQ(recipe.set({"q_m"}, 6), 0);
  // The one unknown name, which differs from q_m only in case, refuses the whole set, and the
  // valid tau_m must not be taken over either.
  ASSERT_EQ(recipe.set({"tau_m", "q_M"}, 6), -1);
  EXPECT_EQ(recipe.names(), std::set<std::string>{"q_m"});
  EXPECT_EQ(recipe.expectedSize(), 76u);
  EXPECT_EQ(recipe.find("tau_m"), nullptr);
  EXPECT_EQ(recipe.order(), (std::vector<std::string>{"ts", "errors", "q_m"}));
}

TEST(SdkStateRecipeTest, DecodesFieldsInNameOrder) {
  StateRecipe recipe;
  ASSERT_EQ(recipe.set({"tau_m", "q_m"}, 6), 0);
  EXPECT_EQ(valueOf<std::uint64_t>(recipe, "ts"), 0u);  // before the first packet
  // The bytes of the "ts" value all differ, so a reversed read could not pass. The q_m values come
  // first although tau_m was named first.
  const std::string packet = leU64(0x0102030405060708) + kNoErrors + leDoubles({1, 2, 3, 4, 5, 6}) +
                             leDoubles({-1, -2, -3, -4, -5, -6});
  ASSERT_EQ(packet.size(), 124u);
  for (const bool hostOrder : {true, false}) {
    recipe.set({"tau_m", "q_m"}, 6);
    // The same bytes must decode to the same values under either setting of the flag.
    tarvo::internal::isLittleEndian = hostOrder;
    recipe.decode(packet);
    EXPECT_EQ(valueOf<std::uint64_t>(recipe, "ts"), 0x0102030405060708u);
    EXPECT_EQ((valueOf<std::array<double, 6>>(recipe, "q_m")),
              (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((valueOf<std::array<double, 6>>(recipe, "tau_m")),
              (std::array<double, 6>{-1, -2, -3, -4, -5, -6}));
  }
  tarvo::internal::isLittleEndian = true;
}

TEST(SdkStateRecipeTest, BytesAndFlags) {
  StateRecipe recipe;
  ASSERT_EQ(recipe.set({"motion_mode", "io_keypad", "psi_m"}, 7), 0);
  // In name order: io_keypad, motion_mode, psi_m.
  const std::string keypad("\x00\x01\x02\x00\xFF\x00\x80", 7);
  // After the 28 leading bytes come 7 for the keypad, 1 for the mode and 8 for the single double,
  // 44 in all.
  recipe.decode(leU64(1) + kNoErrors + keypad + "\x07" + leDoubles({0.25}));
  EXPECT_EQ((valueOf<std::array<bool, 7>>(recipe, "io_keypad")),
            (std::array<bool, 7>{false, true, true, false, true, false, true}));
  EXPECT_EQ(valueOf<std::uint8_t>(recipe, "motion_mode"), 7);
  EXPECT_EQ(valueOf<double>(recipe, "psi_m"), 0.25);
}

TEST(SdkStateRecipeTest, LaterTsOccurrenceWins) {
  StateRecipe recipe;
  ASSERT_EQ(recipe.set({"ts"}, 6), 0);
  // The first 8 bytes and the chosen field share one name, so the value read last, 2, replaces the
  // 1.
  recipe.decode(leU64(1) + kNoErrors + leU64(2));
  EXPECT_EQ(valueOf<std::uint64_t>(recipe, "ts"), 2u);
}

// A flagged packet raises its lowest flag once it is read: its measured values are taken, and a
// packet cut short raises the flag all the same.
TEST(SdkStateRecipeTest, ErrorFlagRaisesOnceThePacketIsRead) {
  std::string errors = kNoErrors;
  // The value 3 shows that a flag need not be exactly 1 to count. With 15 and 19 both set, the
  // message has to be the one for 15.
  errors[15] = 3;
  errors[19] = 1;
  const struct {
    const char* what;
    std::string joints;
    std::array<double, 6> expected;
  } cases[] = {{"whole", leDoubles({2, 2, 2, 2, 2, 2}), {2, 2, 2, 2, 2, 2}},
               {"cut short", leDoubles({2, 2}), {1, 1, 1, 1, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRecipe recipe;
    ASSERT_EQ(recipe.set({"q_m"}, 6), 0);
    // A clean packet of ones comes first, so the cut short case can show that q_m keeps its old
    // values: the two joints that did arrive must not be mixed in.
    recipe.decode(leU64(1) + kNoErrors + leDoubles({1, 1, 1, 1, 1, 1}));
    try {
      recipe.decode(leU64(2) + errors + c.joints);
      ADD_FAILURE() << "no exception";
    } catch (const tarvo::RealtimeMotionException& error) {
      EXPECT_THAT(error.what(), testing::EndsWith(tarvo::internal::RtErrors::makeErrorMessage(15)));
    }
    EXPECT_EQ(valueOf<std::uint64_t>(recipe, "ts"), 2u);
    EXPECT_TRUE(valueOf<tarvo::internal::RtErrors>(recipe, "errors").flags[15]);
    EXPECT_EQ((valueOf<std::array<double, 6>>(recipe, "q_m")), c.expected);
  }
}

TEST(SdkStateRecipeTest, ShortPacketRaisesControlException) {
  StateRecipe recipe;
  ASSERT_EQ(recipe.set({"q_m"}, 6), 0);
  try {
    // Only 16 of the 48 bytes of q_m are there and no error flag is set, so the missing bytes
    // alone have to raise the exception.
    recipe.decode(leU64(1) + kNoErrors + leDoubles({1, 2}));
    FAIL() << "no exception";
  } catch (const tarvo::RealtimeMotionException&) {
    FAIL() << "a motion error";
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("read form input stream error"));
  }
}

}  // namespace
