/*
 * Settles a node's name and namespace from its remap rules, and later resolves topic and service
 * names with the same rules. ResolveNodeNames puts the local rules ahead of the global ones; since
 * a lookup takes the first match, the local rule wins for the same key.
 */
#include "node_names.h"

#include "names.h"

namespace ros2_compat {
namespace {

const std::string* FindNodeRule(const std::vector<RemapRule>& rules, const std::string& node,
                                const char* key) {
  for (const RemapRule& rule : rules) {
    if (rule.from == key && (rule.node.empty() || rule.node == node)) return &rule.to;
  }
  return nullptr;
}

}  // namespace

std::string NodeNames::Resolve(const std::string& raw, bool is_service) const {
  const std::string expanded = ExpandName(raw, name, namespace_, is_service);
  for (const RemapRule& rule : remaps) {
    if (!rule.node.empty() && rule.node != name) continue;
    // These rename the node itself; without the skip they would be matched as relative topic
    // names.
    if (rule.from == "__node" || rule.from == "__name" || rule.from == "__ns") continue;
    // Both sides are compared expanded: in "/robot", a rule from "chatter" to "/news" turns
    // "/robot/chatter" into "/news". The target is not looked up again, so rules do not chain.
    if (ExpandName(rule.from, name, namespace_, is_service) == expanded) {
      return ExpandName(rule.to, name, namespace_, is_service);
    }
  }
  return expanded;
}

std::shared_ptr<const NodeNames> ResolveNodeNames(const std::string& name,
                                                  const std::string& namespace_,
                                                  const RosArguments& local,
                                                  const RosArguments* global) {
  auto names = std::make_shared<NodeNames>();
  names->remaps = local.remaps;
  if (global)
    names->remaps.insert(names->remaps.end(), global->remaps.begin(), global->remaps.end());
  // The pointers refer into names->remaps, so the lookups must follow the insert above. "__node"
  // is sought in the whole list before "__name", so a global "__node" beats a local "__name".
  const std::string* new_name = FindNodeRule(names->remaps, name, "__node");
  if (!new_name) new_name = FindNodeRule(names->remaps, name, "__name");
  const std::string* new_namespace = FindNodeRule(names->remaps, name, "__ns");
  names->name = new_name ? *new_name : name;
  ValidateNodeName(name);
  ValidateNodeName(names->name);
  names->namespace_ = NormaliseNamespace(new_namespace ? *new_namespace : namespace_);
  names->fully_qualified_name =
      (names->namespace_ == "/" ? "" : names->namespace_) + "/" + names->name;
  return names;
}

}  // namespace ros2_compat
