// The node's recorder of force samples: the machine's row recorder, fed with the samples'
// force vectors.
#pragma once

#include "vardek_machine/machine_centre/joint_array_writer.h"

namespace orvis::arm_control::ros_centre {

using JointArrayWriter = machine::force_control::JointArrayWriter;

}  // namespace orvis::arm_control::ros_centre
