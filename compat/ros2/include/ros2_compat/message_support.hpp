// Everything a generated interface header needs.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ros2_compat/field_visitor.hpp"
#include "ros2_compat/yaml.hpp"
#include "rosidl_runtime_cpp/bounded_vector.hpp"
#include "rosidl_runtime_cpp/traits.hpp"
