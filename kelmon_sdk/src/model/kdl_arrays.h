// Joint vectors between plain arrays of doubles and orocos-kdl's joint arrays.
#pragma once

#include <cstddef>

#include <kdl/jntarray.hpp>

namespace tarvo::internal {

// An array of `size` rows (`count` when size is 0), zero-filled, whose first `count` rows are
// the doubles. `count` must not exceed the size.
KDL::JntArray doublesToKdlArray(const double* first, std::size_t count, std::size_t size = 0);

// Writes the first `count` doubles into the rows of an array of at least that many rows; the
// array is not resized, so nothing is allocated.
void copyToKdlArray(const double* first, std::size_t count, KDL::JntArray& out);

// Writes the first `count` rows and returns 0; returns 1 and writes nothing when the array has
// fewer rows.
int kdlArrayToDoubles(const KDL::JntArray& array, double* first, std::size_t count);

}  // namespace tarvo::internal
