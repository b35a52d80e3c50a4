#include "vardek_machine/ros_centre/run_node.h"
#include "vardek_machine/standard_stream_lines.h"

int main(int argc, char** argv) {
  // Whatever the node prints goes the logger's way: no goal and no teardown waits on standard
  // output or error.
  const vardek::StandardStreamLines stream_lines;
  return orvis::arm_control::ros_centre::RunNode(argc, argv);
}
