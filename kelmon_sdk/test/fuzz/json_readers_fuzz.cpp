// Fuzz target: bytes parsed as JSON, then every reader of controller JSON run on the value
// and on each of its members. The readers must never throw or read out of bounds.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "network/json_wire.h"
#include "utils/json_convert.h"

namespace {

using namespace tarvo;
using namespace tarvo::internal;

void readEverything(const Json::Value& value) {
  std::array<double, 6> frame{};
  jsonToFrameArray(value, frame);
  jsonToFrame(value);

  const CartesianPosition position = jsonToCartesianPosition(value);
  postureToJson(position, true);
  const Load load = jsonToLoad(value);
  loadToJson(load);
  Toolset toolset;
  jsonToToolset(value, toolset);
  jsonToInfo(value);

  const std::size_t n = value.isArray() ? value.size() : 3;
  std::vector<double> doubles(n);
  jsonToDoubles(value, doubles.data(), n);
  jsonToDoubles(value, doubles.begin(), n);
  jsonToDoubles(value, doubles);
  std::vector<int> ints(n);
  jsonToInts(value, ints.begin(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value root;
  if (!parseFrame(std::string_view(reinterpret_cast<const char*>(data), size), root)) return 0;
  readEverything(root);
  if (root.isArray() || root.isObject()) {
    for (const Json::Value& member : root) readEverything(member);
  }
  return 0;
}
