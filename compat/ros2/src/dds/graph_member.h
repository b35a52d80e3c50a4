// An endpoint's part in the graph signal: leaving the graph is a change of it, after the
// endpoint is gone.
#pragma once

#include <memory>

#include "../graph_signal.h"

namespace ros2_compat::dds {

class GraphMember {
 public:
  explicit GraphMember(std::shared_ptr<GraphSignal> graph) : graph_(std::move(graph)) {}
  ~GraphMember() { graph_->Changed(); }
  GraphMember(const GraphMember&) = delete;
  GraphMember& operator=(const GraphMember&) = delete;

 private:
  std::shared_ptr<GraphSignal> graph_;
};

}  // namespace ros2_compat::dds
