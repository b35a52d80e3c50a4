/*
 * Helpers that share no state: a local time stamp, a folder named after it, scheduling and joining
 * of threads, and a per-joint step clamp. The folder helper takes its name from the stamp, and the
 * others stand alone. The folder and priority helpers print or log why they failed before
 * returning false, while the step clamp reports a size mismatch by its result alone.
 */
#include "vardek_machine/utility/driver_utils.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine::utility {
namespace {

namespace fs = std::filesystem;

// Bound on the suffixes tried when several folders are created within one second.
constexpr int kMaxNameSuffix = 1000;

}  // namespace

std::string get_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(text, length);
}

bool create_timestamped_dir(const std::string& base_dir, std::string& created_path) {
  try {
    const fs::path base(base_dir);
    std::error_code error;
    // An empty base skips this step, and the folder is then created relative to the working
    // directory.
    if (!base.empty()) fs::create_directories(base, error);
    if (error) {
      std::cerr << "创建文件夹时出错: " << error.message() << std::endl;
      return false;
    }
    const std::string stamp = get_timestamp();
    const fs::path first = base / stamp;
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
      const fs::path candidate =
          suffix == 0 ? first : base / (stamp + "_" + std::to_string(suffix));
      // The create call itself tells whether the name was free, so racing threads differ.
      if (fs::create_directory(candidate, error)) {
        created_path = candidate.string();
        std::cout << "成功创建文件夹: " << candidate << std::endl;
        return true;
      }
      // A false result without an error means the directory already exists, so the next suffix is
      // tried; an error ends the search at once.
      if (error) {
        std::cerr << "创建文件夹时出错: " << error.message() << std::endl;
        return false;
      }
    }
    std::cerr << "创建文件夹失败，可能已存在: " << first << std::endl;
    return false;
  } catch (const std::exception& e) {
    std::cerr << "创建文件夹时出错: " << e.what() << std::endl;
    return false;
  }
}

bool set_thread_priority(std::thread& thread, int priority, int policy) {
  // An empty or already joined thread has no handle to pass on; one that has finished but was not
  // joined still counts as joinable.
  if (!thread.joinable()) {
    VARDEK_ERROR("线程未启动或已结束");
    return false;
  }
  sched_param param;
  std::memset(&param, 0, sizeof(param));
  param.sched_priority = priority;
  const int result = pthread_setschedparam(thread.native_handle(), policy, &param);
  if (result != 0) {
    VARDEK_ERROR("设置线程优先级失败：{}", result);
    return false;
  }
  int applied_policy = 0;
  sched_param applied{};
  pthread_getschedparam(thread.native_handle(), &applied_policy, &applied);
  VARDEK_INFO("线程优先级设置成功：策略 {} , 优先级 {}",
              applied_policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR", applied.sched_priority);
  return true;
}

void join_if_running(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

bool limit_joint_step(const std::vector<double>& target, const std::vector<double>& current,
                      const std::vector<double>& rate, std::vector<double>& out, double time_step) {
  if (target.size() != current.size()) return false;
  // Built apart from out, so out may be the same vector as current, and it stays unchanged when
  // rate.at throws.
  std::vector<double> next;
  next.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    const double difference = target.at(i) - current.at(i);
    // With rate 2 and time_step 0.01 the limit is 0.02: from 1.0 toward 1.5 the result is 1.02,
    // toward 0.99 it is 0.99.
    const double limit = rate.at(i) * time_step;
    next.push_back(current.at(i) + std::min(limit, std::max(-limit, difference)));
  }
  out = next;
  return true;
}

}  // namespace orvis::arm_control::machine::utility
