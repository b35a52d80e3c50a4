// YAML text of any generated message, through its field visitor.
#pragma once

#include <string>

#include "ros2_compat/field_visitor.hpp"

namespace ros2_compat {

// Writes the fields it visits as YAML: block style (one field a line, nested messages
// indented) or flow style (one line). Strings are double-quoted, floating-point values
// keep every digit needed to read them back exactly.
class YamlWriter : public FieldVisitor {
 public:
  explicit YamlWriter(bool flow_style);
  std::string Text() const;

  void Value(const char* name, bool& value) override;
  void Value(const char* name, int8_t& value) override;
  void Value(const char* name, uint8_t& value) override;
  void Value(const char* name, int16_t& value) override;
  void Value(const char* name, uint16_t& value) override;
  void Value(const char* name, int32_t& value) override;
  void Value(const char* name, uint32_t& value) override;
  void Value(const char* name, int64_t& value) override;
  void Value(const char* name, uint64_t& value) override;
  void Value(const char* name, float& value) override;
  void Value(const char* name, double& value) override;
  void Value(const char* name, std::string& value) override;
  void Value(const char* name, std::u16string& value) override;
  void BeginMessage(const char* name, const char* type_name) override;
  void EndMessage() override;
  std::size_t BeginSequence(const char* name, std::size_t size, SequenceKind kind,
                            std::size_t capacity) override;
  void EndSequence() override;

 private:
  struct Level {
    bool sequence;
    bool first;
    int indent;
  };
  void Scalar(const char* name, const std::string& text);
  void Open(const char* name, bool sequence, bool empty);
  void Close();
  void Prefix(const char* name);

  bool flow_;
  std::string out_;
  std::vector<Level> levels_;
  bool pending_dash_ = false;
};

template <typename MessageT>
std::string to_yaml(const MessageT& message, bool use_flow_style) {
  YamlWriter writer(use_flow_style);
  VisitFields(message, writer);
  return writer.Text();
}

}  // namespace ros2_compat
