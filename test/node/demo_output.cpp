/*
 * Turns the text printed by the demo client into joint vectors and judges whether feedback closes
 * in on a target. Two functions find their marker and let ListAfter read up to the closing
 * bracket; the third compares the parsed lists with a tolerance matched to the printed decimals.
 */
#include "demo_output.h"

#include <cmath>
#include <cstddef>
#include <sstream>

#include "joint_checks.h"

namespace node_test {
namespace {

// The comma-separated numbers between `open` and the next ']'; empty without one.
std::vector<double> ListAfter(const std::string& output, size_t open) {
  const size_t close = output.find(']', open);
  if (close == std::string::npos) return {};
  std::istringstream values(output.substr(open, close - open));
  std::vector<double> joints;
  // std::stod skips the blank after a comma but throws on text that is no number.
  for (std::string value; std::getline(values, value, ',');) joints.push_back(std::stod(value));
  return joints;
}

// Printed with four decimals.
constexpr double kPrinted = 1e-4;

}  // namespace

std::vector<double> FinalJointStates(const std::string& output) {
  const size_t line = output.find("final joint states: ");
  if (line == std::string::npos) return {};
  const size_t open = output.find(" = [", line);
  if (open == std::string::npos) return {};
  // " = [" has four characters, so the list starts at open + 4.
  return ListAfter(output, open + 4);
}

std::vector<std::vector<double>> FeedbackPositions(const std::string& output) {
  constexpr char kLine[] = "feedback: [";
  std::vector<std::vector<double>> lines;
  for (size_t at = output.find(kLine); at != std::string::npos; at = output.find(kLine, at + 1)) {
    // sizeof counts the terminating null too, hence the minus one.
    lines.push_back(ListAfter(output, at + sizeof(kLine) - 1));
  }
  return lines;
}

bool FeedbackApproaches(const std::vector<std::vector<double>>& feedback,
                        const std::vector<double>& target) {
  if (feedback.size() < 2 || Near(feedback.front(), target, 10 * kPrinted)) return false;
  for (size_t i = 0; i < feedback.size(); ++i) {
    if (feedback[i].size() != target.size()) return false;
    if (i == 0) continue;
    for (size_t j = 0; j < target.size(); ++j) {
      const double before = std::fabs(feedback[i - 1][j] - target[j]);
      // Rounding may add one printed step: a distance going from 0.1 to 0.10005 passes, to 0.1002
      // fails.
      if (std::fabs(feedback[i][j] - target[j]) > before + kPrinted) return false;
    }
  }
  return true;
}

std::vector<double> DemoTarget() { return {0.3, -0.2, 0.25, -0.3, 0.2, 0.4}; }

}  // namespace node_test
