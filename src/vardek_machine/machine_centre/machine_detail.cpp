/*
 * Computes the Modbus checksum bit by bit and assembles 4x4 transforms from angles and a
 * translation, keeping no state between calls.
 */
#include "vardek_machine/machine_centre/machine_detail.h"

#include "vardek_machine/utility/rotation.h"

namespace orvis::arm_control::machine::detail {

uint16_t ModbusCRC16(std::vector<uint8_t> data) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // 0xA001 is 0x8005 with its bits reversed, matching the shift towards the low end.
      crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                       : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

Eigen::Matrix4d RpyXyzToTransformation(const Eigen::Vector3d& rpy, const Eigen::Vector3d& xyz) {
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = utility::RPYToMatrix(rpy[0], rpy[1], rpy[2]);
  transform.topRightCorner<3, 1>() = xyz;
  return transform;
}

}  // namespace orvis::arm_control::machine::detail
