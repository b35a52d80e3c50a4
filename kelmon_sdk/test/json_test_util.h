// Parses JSON text for test tables.
#pragma once

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>  // operator<< for failure messages

#include <memory>
#include <stdexcept>
#include <string>

namespace kelmon_test {

inline Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    throw std::invalid_argument("bad test JSON " + text + ": " + errors);
  }
  return value;
}

}  // namespace kelmon_test
