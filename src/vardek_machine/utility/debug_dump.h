// Where the node's debug dumps go, and the one way they are written.
#pragma once

#include <string>

namespace orvis::arm_control::machine::utility {

// Directory of the debug dumps: the environment variable VARDEK_TRAJ_DIR when it is set and not
// empty, "/home/vardek/traj" otherwise. Read on every call; nothing is created.
std::string get_debug_dir();

// Replaces the file at `path` with `text`. The last component of `path` is never followed: a
// symbolic link there makes the open fail, as does a missing directory. False on any failure;
// never throws.
bool write_file_no_follow(const std::string& path, const std::string& text);

}  // namespace orvis::arm_control::machine::utility
