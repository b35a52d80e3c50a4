// Free helpers of the machine base. Private to the machine module: only the machine base, its
// tests and the tool protocol of the node (which checks the CRC of the tool's replies) include it.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace orvis::arm_control::machine::detail {

// CRC-16 of Modbus RTU: reflected polynomial 0x8005, initial value 0xFFFF, no final XOR.
uint16_t ModbusCRC16(std::vector<uint8_t> data);

// The homogeneous transform of rotation Rz(rpy[2])·Ry(rpy[1])·Rx(rpy[0]) and translation xyz.
Eigen::Matrix4d RpyXyzToTransformation(const Eigen::Vector3d& rpy, const Eigen::Vector3d& xyz);

}  // namespace orvis::arm_control::machine::detail
