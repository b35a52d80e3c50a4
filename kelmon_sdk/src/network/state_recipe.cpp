/*
 * Turns a set of field names into a decoding plan and fills the fields from each packet by walking
 * it. set() copies the chosen fields into values_ and gives every entry of order_ a slot pointing
 * there; decode() consumes the packet slot by slot through those pointers. They hold only while
 * values_ keeps its elements, so a new recipe replaces both.
 */
#include "network/state_recipe.h"

#include <stdexcept>
#include <type_traits>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "network/binary_io.h"

namespace tarvo::internal {
namespace {

// One byte per flag, any non-zero byte set.
void loadFlags(std::string_view& in, bool* flags, std::size_t count) {
  // A bool may hold only 0 or 1, so a received 2 is converted here, not copied into it.
  unsigned char bytes[RtErrors::kFlagCount];  // no flag field is longer
  loadBinary<1>(in, bytes, static_cast<std::int64_t>(count));
  for (std::size_t i = 0; i < count; ++i) flags[i] = bytes[i] != 0;
}

}  // namespace

StateRecipe::Slot StateRecipe::slotOf(FieldValue& value) {
  const std::size_t size = variantSize(value);
  return std::visit(
      [size](auto& held) -> Slot {
        using Held = std::decay_t<decltype(held)>;
        // bool and std::uint8_t are arithmetic too: their branches must stay ahead of the
        // std::is_arithmetic_v one.
        if constexpr (std::is_same_v<Held, RtErrors>) {
          return {Encoding::errors, &held, size};
        } else if constexpr (std::is_same_v<Held, bool>) {
          return {Encoding::flags, &held, size};
        } else if constexpr (std::is_same_v<Held, std::array<bool, 7>>) {
          return {Encoding::flags, held.data(), size};
        } else if constexpr (std::is_same_v<Held, std::uint8_t>) {
          return {Encoding::bytes, &held, size};
        } else if constexpr (std::is_arithmetic_v<Held>) {
          return {Encoding::eightByteGroups, &held, size};
        } else {
          return {Encoding::eightByteGroups, held.data(), size};
        }
      },
      value);
}

int StateRecipe::set(const std::set<std::string>& names, unsigned short dof) {
  const FieldMap& catalogue = stateFieldMap(dof);
  std::vector<std::string> order = {"ts", "errors"};
  order.insert(order.end(), names.begin(), names.end());
  FieldMap values;
  std::size_t total = 0;
  for (const std::string& name : order) {
    const auto field = catalogue.find(name);
    if (field == catalogue.end()) return -1;
    values.insert(*field);
    total += variantSize(field->second);
  }
  // "ts" and "errors" take 28 bytes, so the names may add up to 1024: 28 + 1024 = 1052 still
  // passes.
  if (total > kMaxPacketSize) return -1;

  // Only locals were touched so far, so a refusal leaves the old recipe whole. The slots are taken
  // after the swap, from the values kept.
  values_.swap(values);
  order_ = std::move(order);
  names_ = names;
  expected_size_ = total;
  plan_.clear();
  for (const std::string& name : order_) plan_.push_back(slotOf(values_.at(name)));
  return 0;
}

// The pointer lasts until the next successful set(), which destroys the old values.
const FieldValue* StateRecipe::find(const std::string& name) const {
  const auto field = values_.find(name);
  return field == values_.end() ? nullptr : &field->second;
}

void StateRecipe::decode(std::string_view packet) {
  // A flagged packet still carries the arm's measured state: its flags raise once it is read.
  const RtErrors* flags_read = nullptr;
  try {
    for (const Slot& slot : plan_) {
      const auto size = static_cast<std::int64_t>(slot.size);
      switch (slot.encoding) {
        case Encoding::eightByteGroups:
          loadBinary<8>(packet, slot.storage, size);
          break;
        case Encoding::bytes:
          loadBinary<1>(packet, slot.storage, size);
          break;
        case Encoding::flags:
          loadFlags(packet, static_cast<bool*>(slot.storage), slot.size);
          break;
        case Encoding::errors: {
          auto& errors = *static_cast<RtErrors*>(slot.storage);
          loadFlags(packet, errors.flags.data(), slot.size);
          // Set only once all flags are read: a packet ending inside them is reported as short,
          // not by flags of an earlier one.
          flags_read = &errors;
          break;
        }
      }
    }
  } catch (const std::runtime_error& error) {
    if (flags_read) flags_read->throwOnMotionError();
    throw RealtimeControlException(std::string(getExceptionStr(9)) + error.what());
  }
  if (flags_read) flags_read->throwOnMotionError();
}

}  // namespace tarvo::internal
