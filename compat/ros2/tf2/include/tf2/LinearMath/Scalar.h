// The scalar type of the transform math.
#pragma once

namespace tf2 {

using tf2Scalar = double;

}  // namespace tf2

#define TF2SIMD_PI 3.141592653589793238462643383279502884
#define TF2SIMD_2_PI (2.0 * TF2SIMD_PI)
#define TF2SIMD_HALF_PI (0.5 * TF2SIMD_PI)
