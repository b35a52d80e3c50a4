// A node's final name and namespace and the remap rules for its topics and services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "arguments.h"

namespace ros2_compat {

struct NodeNames {
  std::string name;
  std::string namespace_;
  std::string fully_qualified_name;
  std::vector<RemapRule> remaps;  // the node's own rules first, then the global ones

  // Expands `name` and applies the first remap rule that matches it.
  std::string Resolve(const std::string& name, bool is_service) const;
};

// Applies "__node" and "__ns" rules and validates the result. `global` is null when the node
// ignores the global arguments.
std::shared_ptr<const NodeNames> ResolveNodeNames(const std::string& name,
                                                  const std::string& namespace_,
                                                  const RosArguments& local,
                                                  const RosArguments* global);

}  // namespace ros2_compat
