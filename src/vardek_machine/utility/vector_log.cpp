/*
 * Logs a named list of numbers as one line; q with 1 and 2.5 gives "q: 1, 2.5, ", trailing
 * separator included.
 */
#include "vardek_machine/utility/vector_log.h"

#include <sstream>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine::utility {

void vardekLogInfoStd(const std::string& name, const std::vector<double>& values) {
  std::ostringstream text;
  for (const double value : values) text << value << ", ";
  VARDEK_INFO("{}: {}", name, text.str());
}

}  // namespace orvis::arm_control::machine::utility
