// The DDS writers of one transport by ROS topic, for a reply that is to go out only once
// writers of other topics reach its client too.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dds_endpoint.h"

namespace ros2_compat::dds {

class WriterDirectory {
 public:
  // Listed for as long as `writer` lives.
  void Add(const std::string& topic, const std::shared_ptr<const Writer>& writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto entry = writers_.begin(); entry != writers_.end();) {
      entry = entry->second.expired() ? writers_.erase(entry) : std::next(entry);
    }
    writers_.emplace(topic, writer);
  }

  std::vector<std::shared_ptr<const Writer>> Find(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<const Writer>> found;
    auto [first, last] = writers_.equal_range(topic);
    for (auto entry = first; entry != last; ++entry) {
      if (auto writer = entry->second.lock()) found.push_back(std::move(writer));
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<const Writer>> writers_;
};

}  // namespace ros2_compat::dds
