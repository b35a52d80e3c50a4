// Free helpers of the node: dated dump folders, thread priorities and joins, joint step
// limiting.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace orvis::arm_control::machine::utility {

// Local time as "%Y-%m-%d_%H-%M-%S".
std::string get_timestamp();

// Creates base/<timestamp> with all missing parents and stores its path in `created_path`.
// A name already taken in the same second gets the suffix "_1", "_2", ... Never throws.
bool create_timestamped_dir(const std::string& base_dir, std::string& created_path);

// Applies a POSIX scheduling policy (SCHED_FIFO, SCHED_RR) and priority to a running thread.
bool set_thread_priority(std::thread& thread, int priority, int policy);

// Joins `thread` when it runs; does nothing for an empty one.
void join_if_running(std::thread& thread);

// Moves each joint from `current` toward `target` by at most rate * time_step.
// Throws std::out_of_range when `rate` is shorter than `target`.
bool limit_joint_step(const std::vector<double>& target, const std::vector<double>& current,
                      const std::vector<double>& rate, std::vector<double>& out, double time_step);

}  // namespace orvis::arm_control::machine::utility
