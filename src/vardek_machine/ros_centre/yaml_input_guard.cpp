#include "vardek_machine/ros_centre/yaml_input_guard.h"

#include <algorithm>
#include <vector>

namespace orvis::arm_control::ros_centre {

namespace {

// Nesting of YAML text estimated without parsing it: one level per indentation step below the
// first, per "- " that opens a sequence entry, per line that holds a mapping key and per open
// flow bracket. Quoted scalars and comments are skipped. A quote opens a quoted scalar only
// where a scalar starts: inside a plain scalar, its continuation lines included, it is text.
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
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

  void ScanLine(const std::string& text, std::size_t begin, std::size_t end) {
    std::size_t pos = begin;
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == end || text[pos] == '#') return;
    if (flow_depth_ == 0 && quote_ == 0) {
      const std::size_t indent = pos - begin;
      // A block plain scalar goes on in lines indented deeper than its parent's.
      if (in_plain_ && (plain_parent_ == kNoParent || indent > plain_parent_)) {
        ScanFlow(text, pos, end, indent);
        return;
      }
      in_plain_ = false;
      while (!indents_.empty() && indents_.back() > indent) indents_.pop_back();
      if (indents_.empty() || indents_.back() < indent) indents_.push_back(indent);
      block_depth_ = indents_.size() - 1;
      line_parent_ = indents_.size() > 1 ? indents_[indents_.size() - 2] : kNoParent;
      // "- - - x": every dash opens one more sequence.
      while (pos + 1 < end && text[pos] == '-' && (text[pos + 1] == ' ' || text[pos + 1] == '\t')) {
        ++block_depth_;
        line_parent_ = indent;
        pos += 2;
        while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
      }
      Note();
      ScanFlow(text, pos, end, indent);
      return;
    }
    ScanFlow(text, pos, end, pos - begin);
  }

  void ScanFlow(const std::string& text, std::size_t pos, std::size_t end, std::size_t indent) {
    char previous = ' ';
    bool mapping_key = false;
    for (; pos < end; ++pos) {
      const char c = text[pos];
      const bool blank_next = pos + 1 == end || text[pos + 1] == ' ' || text[pos + 1] == '\t';
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == ' ' || c == '\t') {
        // Blanks neither start nor end a scalar.
      } else if (c == '#' && (previous == ' ' || previous == '\t')) {
        return;
      } else if (c == ':' && (blank_next || (flow_depth_ > 0 && !in_plain_))) {
        in_plain_ = false;
        if (flow_depth_ == 0 && !mapping_key) {
          mapping_key = true;
          ++block_depth_;
          line_parent_ = indent;
          Note();
        }
      } else if (in_plain_ && flow_depth_ == 0) {
        // Brackets and quotes inside a block plain scalar are text.
      } else if ((c == '"' || c == '\'') && !in_plain_) {
        quote_ = c;
      } else if (c == '[' || c == '{') {
        ++flow_depth_;
        in_plain_ = false;
        Note();
      } else if ((c == ']' || c == '}') && flow_depth_ > 0) {
        --flow_depth_;
        in_plain_ = false;
      } else if (c == ',' && flow_depth_ > 0) {
        in_plain_ = false;
      } else if (!in_plain_ && (c == '&' || c == '!')) {
        // An anchor or a tag stands before the node it names.
        while (pos + 1 < end && text[pos + 1] != ' ' && text[pos + 1] != '\t') ++pos;
      } else if (!in_plain_) {
        in_plain_ = true;
        plain_parent_ = flow_depth_ > 0 ? kNoParent : line_parent_;
      }
      previous = c;
    }
  }

  void Note() { deepest_ = std::max(deepest_, block_depth_ + flow_depth_); }

  std::vector<std::size_t> indents_;
  std::size_t block_depth_ = 0;
  std::size_t flow_depth_ = 0;
  std::size_t deepest_ = 0;
  char quote_ = 0;
  bool in_plain_ = false;                 // inside a plain scalar
  std::size_t line_parent_ = kNoParent;   // indentation of the current line's parent node
  std::size_t plain_parent_ = kNoParent;  // that of the plain scalar's, kNoParent: any line goes on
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
