// The recipe of a state stream: which fields a packet carries, in which order and at which
// offsets, and their latest decoded values. Decoding walks a plan made when the recipe is set:
// no lookup, parsing or allocation per packet. Not locked: DataReceiver guards it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "network/rt_fields.h"

namespace tarvo::internal {

class StateRecipe {
 public:
  // "ts" (8 bytes) and "errors" (20) lead every packet.
  static constexpr std::size_t kMaxPacketSize = 1052;

  StateRecipe() = default;
  // The plan points into the values.
  StateRecipe(const StateRecipe&) = delete;
  StateRecipe& operator=(const StateRecipe&) = delete;

  // Takes "ts", "errors", then `names` in set order, every value zero, for an arm of `dof`
  // axes. Returns 0, or -1 with the recipe unchanged when a name is not in that arm's map or
  // the packet would exceed kMaxPacketSize.
  int set(const std::set<std::string>& names, unsigned short dof);

  // The packet length of the recipe; kMaxPacketSize before the first one.
  std::size_t expectedSize() const { return expected_size_; }
  const std::set<std::string>& names() const { return names_; }
  const std::vector<std::string>& order() const { return order_; }
  // Null when `name` is not in the recipe.
  const FieldValue* find(const std::string& name) const;

  // Reads the fields in recipe order from the front of `packet` into the values. Once every
  // field is read, the lowest set flag of "errors" raises RealtimeMotionException, the values
  // those of this packet. When `packet` runs out first: that exception for a flag read before,
  // otherwise RealtimeControlException, "Failed to receive state data " and the reason.
  void decode(std::string_view packet);

 private:
  enum class Encoding { eightByteGroups, bytes, flags, errors };

  struct Slot {
    Encoding encoding;
    void* storage;
    std::size_t size;
  };

  static Slot slotOf(FieldValue& value);

  FieldMap values_;
  std::vector<std::string> order_;
  std::set<std::string> names_;
  std::size_t expected_size_ = kMaxPacketSize;
  std::vector<Slot> plan_;  // one per entry of order_
};

}  // namespace tarvo::internal
