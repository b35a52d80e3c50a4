// The catalogue of the real-time UDP fields: the value type of every field that a state packet
// can carry for an arm of 7, 6 or 5 axes, and the names a command packet can carry. Constant,
// built when the library is loaded; safe to read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "errors/rt_errors.h"

namespace tarvo::internal {

// A field's value. The alternative's index is part of the interface: the state receiver's
// vector read-out takes exactly the arrays of doubles, indices 4 to 7.
using FieldValue = std::variant<bool, double, std::uint8_t, std::uint64_t, std::array<double, 5>,
                                std::array<double, 6>, std::array<double, 7>,
                                std::array<double, 16>, RtErrors, std::array<bool, 7>>;

// Bytes that one value of the held alternative takes in a packet.
std::size_t variantSize(const FieldValue& value);

// Field name to the zero value of its type; names compare exactly.
using FieldMap = std::map<std::string, FieldValue>;

extern const FieldMap StateFieldMap7;
extern const FieldMap StateFieldMap6;
extern const FieldMap StateFieldMap5;
// Only its names are consulted.
extern const FieldMap CommandFieldMap;

// The state map of an arm with `dof` axes: 6 and 5 their own, any other count the 7-axis map.
const FieldMap& stateFieldMap(unsigned short dof);

}  // namespace tarvo::internal
