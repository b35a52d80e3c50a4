// Conversions between the library's value types and the controller's JSON values. The readers
// never throw: a missing member or one of the wrong kind counts as absent.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <vector>

#include "kelmon_sdk/types.h"

namespace tarvo::internal {

// An array of `size` elements (`count` when size is 0 or smaller than count): element i below
// `count` is the real first[i] * scale, the rest stay null. Instances for const double*,
// std::vector<int>::const_iterator and std::vector<double>::const_iterator.
template <typename InputIt>
Json::Value doublesToJson(InputIt first, std::size_t count, std::size_t size = 0,
                          double scale = 1.0);

// Writes the first n elements of an array of at least n numbers and returns 0; returns 1 and
// writes nothing otherwise. Instances for double* and std::vector<double>::iterator.
template <typename OutputIt>
int jsonToDoubles(const Json::Value& value, OutputIt first, std::size_t n);

// Replaces `out` with every element of an array of numbers and returns 0; returns 1 and
// leaves `out` as it was otherwise.
int jsonToDoubles(const Json::Value& value, std::vector<double>& out);

// Writes the n elements of an array of exactly n numbers that fit an int (integers copied,
// reals truncated toward zero) and returns 0; returns 1 and writes nothing otherwise.
// Instance for std::vector<int>::iterator.
template <typename OutputIt>
int jsonToInts(const Json::Value& value, OutputIt first, std::size_t n);

// Sets out["trans"] and out["rot"]; other members of `out` stay.
void frameToJson(const Frame& frame, Json::Value& out);
Json::Value frameToJson(const Frame& frame);

// Reads "trans" into out[0..2], then "rot" into out[3..5]; returns 1 at the first part that
// cannot be read (it stays as it was), 0 when both are read.
int jsonToFrameArray(const Json::Value& value, std::array<double, 6>& out);
// A frame from "trans" and "rot"; what cannot be read stays zero.
Frame jsonToFrame(const Json::Value& value);

// The frame members, then "redundant": [elbow] or "elb": elbow, "conf" cut or padded to 8
// when not empty, "external" when not empty.
Json::Value postureToJson(const CartesianPosition& position, bool redundant);
// The non-redundant form with "offset" for an offset of type offs or relTool.
Json::Value postureToJson(const CartesianPosition& position,
                          const CartesianPosition::Offset& offset);
// The pose as jsonToFrame reads it; "conf" when an array of numbers that fit an int, "elb" when
// a number, "external" when an array of numbers.
CartesianPosition jsonToCartesianPosition(const Json::Value& value);

// The joint values, then the external values.
Json::Value jointToJson(const JointPosition& position);

Json::Value loadToJson(const Load& load);
Load jsonToLoad(const Json::Value& value);

// Returns 1 and leaves `out` unchanged unless `value` is an object whose "load", "end" and
// "ref" are objects; otherwise fills `out` and returns 0.
int jsonToToolset(const Json::Value& value, Toolset& out);

// The controller's information record; an empty "id" becomes "default".
Info jsonToInfo(const Json::Value& value);

}  // namespace tarvo::internal
