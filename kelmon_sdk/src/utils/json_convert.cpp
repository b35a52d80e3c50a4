/*
 * Translates poses, joints, loads, tool sets and robot information to and from JSON. The writers
 * build on doublesToJson and frameToJson; the readers look members up through findMember or
 * member, test the kind of a value and only then convert it, so that jsoncpp has no reason to
 * throw. Two degrees of strictness exist side by side: readsAsDouble takes null and booleans as 0
 * and 1, while readsAsInt, isNumber and readNumbers refuse them. Array readers test all the
 * elements they need before they write the first.
 */
#include "utils/json_convert.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "utils/json_numbers.h"

namespace tarvo::internal {
namespace {

// The member `key` of an object; nullptr when `value` is not an object or lacks it.
const Json::Value* findMember(const Json::Value& value, const char* key) {
  // The kind is tested first because find() on an array, a string or a number is an error in
  // jsoncpp.
  return value.isObject() ? value.find(key, key + std::strlen(key)) : nullptr;
}

// The member `key`, or null when it cannot be found.
const Json::Value& member(const Json::Value& value, const char* key) {
  const Json::Value* found = findMember(value, key);
  // Both results are references: one into `value`, which must outlive it, the other to a static
  // null.
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

// Numbers, null (0), false (0) and true (1) read as doubles.
bool readsAsDouble(const Json::Value& value) { return value.isConvertibleTo(Json::realValue); }

// Numbers that fit an int; null and booleans are none.
bool readsAsInt(const Json::Value& value) {
  // The range test keeps asInt() from throwing: 2.7 passes and is later cut to 2, while 3000000000
  // is refused.
  return isNumber(value) && value.isConvertibleTo(Json::intValue);
}

// Strings, numbers, booleans and null read as text; arrays and objects do not.
std::string readText(const Json::Value& value) {
  return value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
}

// True when `value` is an array whose first n elements all pass `readable`.
template <typename Predicate>
bool leadingElementsRead(const Json::Value& value, std::size_t n, Predicate readable) {
  // With n = 0 an array of any length passes, an empty one included; a value that is not an array
  // still fails.
  if (!value.isArray() || value.size() < n) return false;
  for (Json::ArrayIndex i = 0; i < n; ++i) {
    if (!readable(value[i])) return false;
  }
  return true;
}

constexpr std::size_t kPostureConfSize = 8;

}  // namespace

template <typename InputIt>
Json::Value doublesToJson(InputIt first, std::size_t count, std::size_t size, double scale) {
  Json::Value out;
  // resize() turns the null value into an array, so a count of 0 gives [] and not null. Values 2
  // and 4 with size 4 and scale 0.5 give [1.0, 2.0, null, null].
  out.resize(static_cast<Json::ArrayIndex>(std::max(size, count)));
  for (Json::ArrayIndex i = 0; i < count; ++i, ++first) {
    out[i] = static_cast<double>(*first) * scale;
  }
  return out;
}

// The template body is visible only in this source, so a caller with another iterator type needs
// an instance added here to link.
template Json::Value doublesToJson(const double*, std::size_t, std::size_t, double);
template Json::Value doublesToJson(std::vector<int>::const_iterator, std::size_t, std::size_t,
                                   double);
template Json::Value doublesToJson(std::vector<double>::const_iterator, std::size_t, std::size_t,
                                   double);

template <typename OutputIt>
int jsonToDoubles(const Json::Value& value, OutputIt first, std::size_t n) {
  // Testing first keeps the target whole: [1, "a", 3] with n = 3 returns 1 before the 1 is stored.
  // A null element passes and is stored as 0.
  if (!leadingElementsRead(value, n, readsAsDouble)) return 1;
  for (Json::ArrayIndex i = 0; i < n; ++i, ++first) *first = value[i].asDouble();
  return 0;
}

template int jsonToDoubles(const Json::Value&, double*, std::size_t);
template int jsonToDoubles(const Json::Value&, std::vector<double>::iterator, std::size_t);

int jsonToDoubles(const Json::Value& value, std::vector<double>& out) {
  if (!value.isArray()) return 1;
  // Read into a separate vector, so that a bad element leaves `out` untouched.
  std::vector<double> read(value.size());
  if (jsonToDoubles(value, read.begin(), read.size()) != 0) return 1;
  out = std::move(read);
  return 0;
}

template <typename OutputIt>
int jsonToInts(const Json::Value& value, OutputIt first, std::size_t n) {
  // size() is 0 for a plain number or text, so with n = 0 it is the array test in
  // leadingElementsRead that refuses them.
  if (value.size() != n || !leadingElementsRead(value, n, readsAsInt)) return 1;
  for (Json::ArrayIndex i = 0; i < n; ++i, ++first) *first = value[i].asInt();
  return 0;
}

template int jsonToInts(const Json::Value&, std::vector<int>::iterator, std::size_t);

void frameToJson(const Frame& frame, Json::Value& out) {
  out["trans"] = doublesToJson(frame.trans.data(), frame.trans.size());
  out["rot"] = doublesToJson(frame.rpy.data(), frame.rpy.size());
}

Json::Value frameToJson(const Frame& frame) {
  Json::Value out(Json::objectValue);
  frameToJson(frame, out);
  return out;
}

int jsonToFrameArray(const Json::Value& value, std::array<double, 6>& out) {
  // An unreadable "trans" ends the reading here, so a valid "rot" beside it is not taken either.
  if (jsonToDoubles(member(value, "trans"), out.data(), 3) != 0) return 1;
  return jsonToDoubles(member(value, "rot"), out.data() + 3, 3);
}

Frame jsonToFrame(const Json::Value& value) {
  std::array<double, 6> values{};
  // The result code can be ignored because the values start at zero: without "trans" the whole
  // frame is zero, without "rot" the translation is kept.
  jsonToFrameArray(value, values);
  return Frame(values);
}

Json::Value postureToJson(const CartesianPosition& position, bool redundant) {
  Json::Value out = frameToJson(position);
  if (redundant) {
    // The single elbow value is passed as an array of one element, giving [elbow] where the other
    // form writes a bare number.
    out["redundant"] = doublesToJson(&position.elbow, 1);
  } else {
    out["elb"] = position.elbow;
  }
  if (!position.conf.empty()) {
    std::vector<int> conf = position.conf;
    // Three entries gain five zeros; ten entries lose the last two. The copy leaves the caller's
    // position as it was.
    conf.resize(kPostureConfSize);
    out["conf"] = doublesToJson(conf.cbegin(), conf.size());
  }
  if (!position.external.empty()) {
    out["external"] = doublesToJson(position.external.cbegin(), position.external.size());
  }
  return out;
}

Json::Value postureToJson(const CartesianPosition& position,
                          const CartesianPosition::Offset& offset) {
  Json::Value out = postureToJson(position, false);
  // Any other offset type leaves this null, and the result then has no "offset" member at all.
  const char* type = offset.type == CartesianPosition::Offset::offs      ? "offs"
                     : offset.type == CartesianPosition::Offset::relTool ? "reltool"
                                                                         : nullptr;
  if (type != nullptr) {
    // A reference to the new member inside `out`; frameToJson adds "trans" and "rot" beside
    // "type".
    Json::Value& offsetJson = out["offset"];
    offsetJson["type"] = type;
    frameToJson(offset.frame, offsetJson);
  }
  return out;
}

CartesianPosition jsonToCartesianPosition(const Json::Value& value) {
  std::array<double, 6> values{};
  jsonToFrameArray(value, values);
  CartesianPosition position(values);

  const Json::Value& conf = member(value, "conf");
  // Each optional part is read on its own: a bad one keeps what the constructor set and does not
  // stop the next. The length of "conf" is taken as it comes, not forced to 8.
  if (conf.isArray()) {
    std::vector<int> read(conf.size());
    if (jsonToInts(conf, read.begin(), read.size()) == 0) position.conf = std::move(read);
  }
  const Json::Value& elbow = member(value, "elb");
  if (isNumber(elbow)) position.elbow = elbow.asDouble();
  const Json::Value& external = member(value, "external");
  if (external.isArray()) {
    std::vector<double> read(external.size());
    if (readNumbers(external, read.data(), read.size())) position.external = std::move(read);
  }
  return position;
}

Json::Value jointToJson(const JointPosition& position) {
  // Starts as an array, so that a position without any values gives [] and not null.
  Json::Value out(Json::arrayValue);
  for (double joint : position.joints) out.append(joint);
  for (double external : position.external) out.append(external);
  return out;
}

Json::Value loadToJson(const Load& load) {
  Json::Value out(Json::objectValue);
  out["mass"] = load.mass;
  out["cog"] = doublesToJson(load.cog.data(), load.cog.size());
  out["inertia"] = doublesToJson(load.inertia.data(), load.inertia.size());
  return out;
}

Load jsonToLoad(const Json::Value& value) {
  Load load;
  // The result codes are ignored: an unreadable "cog" or "inertia" keeps the default of Load.
  jsonToDoubles(member(value, "cog"), load.cog.data(), load.cog.size());
  jsonToDoubles(member(value, "inertia"), load.inertia.data(), load.inertia.size());
  const Json::Value& mass = member(value, "mass");
  // A missing mass arrives here as null and sets 0; a text or an object keeps the default.
  if (readsAsDouble(mass)) load.mass = mass.asDouble();
  return load;
}

int jsonToToolset(const Json::Value& value, Toolset& out) {
  // All three parts are tested before `out` is touched. A null part also counts as convertible to
  // an object and is then read like one without members.
  for (const char* key : {"load", "end", "ref"}) {
    const Json::Value* part = findMember(value, key);
    if (part == nullptr || !part->isConvertibleTo(Json::objectValue)) return 1;
  }
  out.end = jsonToFrame(value["end"]);
  out.ref = jsonToFrame(value["ref"]);
  out.load = jsonToLoad(value["load"]);
  return 0;
}

Info jsonToInfo(const Json::Value& value) {
  Info info;
  info.id = readText(member(value, "id"));
  if (info.id.empty()) info.id = "default";
  info.mac = readText(member(value, "mac"));
  const Json::Value* version3 = findMember(value, "version_3.0");
  // "version_3.0" wins by being present: if it holds an array or object, the version is empty and
  // "version" is not consulted.
  info.version = readText(version3 != nullptr ? *version3 : member(value, "version"));
  info.type = readText(member(value, "type"));
  const Json::Value& jointNum = member(value, "joint_num");
  // A real such as 7.9 gives 7; null, a boolean or a text gives 0.
  info.jointNum = readsAsInt(jointNum) ? jointNum.asInt() : 0;
  return info;
}

}  // namespace tarvo::internal
