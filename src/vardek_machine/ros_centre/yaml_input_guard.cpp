#include "vardek_machine/ros_centre/yaml_input_guard.h"

#include <algorithm>
#include <vector>

namespace orvis::arm_control::ros_centre {

namespace {

// Nesting of YAML text estimated without parsing it: one level per indentation step below the
// first, per "- " that opens a sequence entry, per line that holds a mapping key and per open
// flow bracket. Quoted scalars and comments are skipped.
class NestingScanner {
 public:
  std::size_t Scan(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      ScanLine(text, pos, end);
      pos = end + 1;
    }
    return deepest_;
  }

 private:
  void ScanLine(const std::string& text, std::size_t begin, std::size_t end) {
    std::size_t pos = begin;
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == end || text[pos] == '#') return;
    if (flow_depth_ == 0 && quote_ == 0) {
      const std::size_t indent = pos - begin;
      while (!indents_.empty() && indents_.back() > indent) indents_.pop_back();
      if (indents_.empty() || indents_.back() < indent) indents_.push_back(indent);
      block_depth_ = indents_.size() - 1;
      // "- - - x": every dash opens one more sequence.
      while (pos + 1 < end && text[pos] == '-' && (text[pos + 1] == ' ' || text[pos + 1] == '\t')) {
        ++block_depth_;
        pos += 2;
        while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
      }
      Note();
    }
    ScanFlow(text, pos, end);
  }

  void ScanFlow(const std::string& text, std::size_t pos, std::size_t end) {
    char previous = ' ';
    bool mapping_key = false;
    for (; pos < end; ++pos) {
      const char c = text[pos];
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if ((c == '"' || c == '\'') && AtTokenStart(previous)) {
        quote_ = c;
      } else if (c == '#' && (previous == ' ' || previous == '\t')) {
        return;
      } else if (c == '[' || c == '{') {
        ++flow_depth_;
        Note();
      } else if ((c == ']' || c == '}') && flow_depth_ > 0) {
        --flow_depth_;
      } else if (c == ':' && flow_depth_ == 0 && !mapping_key &&
                 (pos + 1 == end || text[pos + 1] == ' ' || text[pos + 1] == '\t')) {
        mapping_key = true;
        ++block_depth_;
        Note();
      }
      previous = c;
    }
  }

  static bool AtTokenStart(char previous) {
    return previous == ' ' || previous == '\t' || previous == '[' || previous == '{' ||
           previous == ',' || previous == ':' || previous == '-';
  }

  void Note() { deepest_ = std::max(deepest_, block_depth_ + flow_depth_); }

  std::vector<std::size_t> indents_;
  std::size_t block_depth_ = 0;
  std::size_t flow_depth_ = 0;
  std::size_t deepest_ = 0;
  char quote_ = 0;
};

}  // namespace

bool CheckYamlInput(const std::string& text, std::string* reason) {
  if (text.size() > kMaxYamlInputBytes) {
    if (reason != nullptr) {
      *reason = "text of " + std::to_string(text.size()) + " bytes is longer than " +
                std::to_string(kMaxYamlInputBytes);
    }
    return false;
  }
  const std::size_t depth = NestingScanner().Scan(text);
  if (depth > kMaxYamlInputDepth) {
    if (reason != nullptr) {
      *reason = "text nested " + std::to_string(depth) + " levels is deeper than " +
                std::to_string(kMaxYamlInputDepth);
    }
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::ros_centre
