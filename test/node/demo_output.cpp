#include "demo_output.h"

#include <sstream>

namespace node_test {

std::vector<double> FinalJointStates(const std::string& output) {
  const size_t line = output.find("final joint states: ");
  if (line == std::string::npos) return {};
  const size_t open = output.find(" = [", line);
  const size_t close = output.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream values(output.substr(open + 4, close - open - 4));
  std::vector<double> joints;
  for (std::string value; std::getline(values, value, ',');) joints.push_back(std::stod(value));
  return joints;
}

std::vector<double> DemoTarget() { return {0.3, -0.2, 0.25, -0.3, 0.2, 0.4}; }

}  // namespace node_test
