#include "vardek_machine/ros_centre/run_node.h"

int main(int argc, char** argv) { return orvis::arm_control::ros_centre::RunNode(argc, argv); }
