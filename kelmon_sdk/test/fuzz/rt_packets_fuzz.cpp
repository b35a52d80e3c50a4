// Fuzz target: the decodes of the real-time packets, as the receivers apply them to a datagram.
// The first byte picks a state recipe (low bits) and the byte-order flag (bit 7); the rest is
// the datagram, decoded as a state packet when it is long enough and as an error packet. Only
// RealtimeMotionException, for a set flag, may come out.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "kelmon_sdk/exception.h"
#include "network/binary_io.h"
#include "network/error_packet.h"
#include "network/state_recipe.h"

namespace {

using tarvo::internal::StateRecipe;

struct Recipe {
  std::set<std::string> names;
  unsigned short dof;
};

const Recipe kRecipes[] = {
    {{"q_m"}, 6},
    {{}, 5},
    {{"motion_mode", "io_keypad", "psi_m", "ts"}, 7},
    {{"pos_m", "pos_c", "pos_abc_m", "pos_vel_m", "pos_vel_c", "pos_acc_m", "pos_acc_c", "ex_q_m",
      "ex_dq_m", "ex_motor_m", "tau_ext_base", "tau_ext_stiff", "q_m", "q_c", "dq_m", "dq_c",
      "ddq_m", "ddq_c"},
     6},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Recipe& recipe = kRecipes[data[0] % std::size(kRecipes)];
  tarvo::internal::isLittleEndian = (data[0] & 0x80) == 0;
  const std::string_view datagram(reinterpret_cast<const char*>(data) + 1, size - 1);

  static StateRecipe state;
  state.set(recipe.names, recipe.dof);
  try {
    if (datagram.size() >= state.expectedSize()) {
      state.decode(datagram.substr(0, state.expectedSize()));
    }
  } catch (const tarvo::RealtimeMotionException&) {
  }
  try {
    tarvo::internal::raiseErrorPacket(datagram);
  } catch (const tarvo::RealtimeMotionException&) {
  }
  return 0;
}
