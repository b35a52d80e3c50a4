// Copies of the requests the node served, for replaying and diagnosis.
#pragma once

#include <string>

namespace orvis::arm_control::ros_centre {

// Writes `text` as <save_input_path>/<task>/<local time>/<file_name>, in a new folder per call
// (a second call within the same second gets the suffix "_1", and so on). A folder or file that
// cannot be made is skipped; the directory helper reports why.
void WriteRequestDump(const std::string& save_input_path, const std::string& task,
                      const std::string& file_name, const std::string& text);

}  // namespace orvis::arm_control::ros_centre
