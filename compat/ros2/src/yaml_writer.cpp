/*
 * Writes message fields as YAML text, in flow style on one line or in block style with
 * indentation. Each Value overload turns its field into text and passes it to Scalar, while
 * messages and sequences go through Open and Close. The stack of levels records whether the
 * current container is a sequence, whether it has an entry yet and how far it is indented. Begin
 * and End calls must therefore pair up, and Text is meant for when they have.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ros2_compat/yaml.hpp"

namespace ros2_compat {
namespace {

template <typename FloatT>
std::string FloatText(FloatT value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same value, which
  // fits well within the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, result.ptr);
  // Keeps a whole number a float for the reader: 3 becomes 3.0, while 1e+30 already shows it by
  // its exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // escaped here; as it is, UTF-8 sequences pass through whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Utf8(const std::u16string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    uint32_t code = value[i];
    // A high and a low surrogate form one code point, and the length is tested before the next
    // unit is read. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and the increment
    // skips the second unit.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
        value[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (value[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The bottom level is a mapping without indentation, so top-level fields need no Open.
YamlWriter::YamlWriter(bool flow_style) : flow_(flow_style), levels_{{false, true, 0}} {}

// The outer braces are added here because the bottom level is never opened.
std::string YamlWriter::Text() const { return flow_ ? "{" + out_ + "}" : out_; }

void YamlWriter::Value(const char* name, bool& value) { Scalar(name, value ? "true" : "false"); }
void YamlWriter::Value(const char* name, int8_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, uint8_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, int16_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, uint16_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, int32_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, uint32_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, int64_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, uint64_t& value) { Scalar(name, std::to_string(value)); }
void YamlWriter::Value(const char* name, float& value) { Scalar(name, FloatText(value)); }
void YamlWriter::Value(const char* name, double& value) { Scalar(name, FloatText(value)); }
void YamlWriter::Value(const char* name, std::string& value) { Scalar(name, Quoted(value)); }
void YamlWriter::Value(const char* name, std::u16string& value) {
  Scalar(name, Quoted(Utf8(value)));
}

void YamlWriter::BeginMessage(const char* name, const char*) { Open(name, false, false); }
void YamlWriter::EndMessage() { Close(); }

std::size_t YamlWriter::BeginSequence(const char* name, std::size_t size, SequenceKind,
                                      std::size_t) {
  // An empty sequence is flagged because block style has to write [] for it; a bare key would read
  // as null.
  Open(name, true, size == 0);
  return size;
}
void YamlWriter::EndSequence() { Close(); }

// Starts the text of an entry: in flow style the separator and key, in block style the
// indentation, the key or the sequence dash. The first line of a message inside a sequence
// carries that element's dash in place of its last two spaces of indentation.
void YamlWriter::Prefix(const char* name) {
  Level& level = levels_.back();
  if (flow_) {
    // The first flag is cleared at the end of this method, so the comma goes between entries and
    // not before the first.
    if (!level.first) out_ += ", ";
    if (!level.sequence) out_ += std::string(name) + ": ";
  } else {
    if (pending_dash_) {
      // For messages in a top-level sequence the indent is 4: the first field gets two spaces and
      // the dash, later fields four spaces, so their keys line up.
      out_ += std::string(level.indent - 2, ' ') + "- ";
      pending_dash_ = false;
    } else {
      out_ += std::string(level.indent, ' ');
    }
    out_ += level.sequence ? std::string("- ") : std::string(name) + ":";
  }
  level.first = false;
}

void YamlWriter::Scalar(const char* name, const std::string& text) {
  Prefix(name);
  if (flow_) {
    out_ += text;
  } else {
    // A sequence dash already ends in a space, but a key ends in its colon.
    out_ += (levels_.back().sequence ? "" : " ") + text + "\n";
  }
}

void YamlWriter::Open(const char* name, bool sequence, bool empty) {
  // Both values describe the parent and must be read before the new level is pushed.
  const bool in_sequence = levels_.back().sequence;
  const int indent = levels_.back().indent + 2;
  if (flow_) {
    Prefix(name);
    out_ += sequence ? "[" : "{";
  } else if (in_sequence) {
    // Only messages are elements of sequences: their first field line takes the dash.
    levels_.back().first = false;
    // Nothing is written yet; the dash waits for the message's first field, even if that field
    // opens a container itself.
    pending_dash_ = true;
  } else {
    Prefix(name);
    out_ += empty ? " []\n" : "\n";
  }
  levels_.push_back({sequence, true, indent});
}

void YamlWriter::Close() {
  const bool sequence = levels_.back().sequence;
  levels_.pop_back();
  // Block style needs no closing text, as the smaller indentation of what follows ends the
  // container.
  if (flow_) out_ += sequence ? "]" : "}";
}

}  // namespace ros2_compat
