// The controller-side model: the kinematics requests, the reading of their replies, and the
// arm description.
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/model.h"
#include "model/base_model_impl.h"
#include "model/controller_fixture.h"
#include "model/description_reader.h"
#include "utils/global_logger.h"

namespace kelmon_test {
namespace {

using tarvo::CartesianPosition;
using ArmDescription = tarvo::internal::ArmDescription;
using Joints = std::array<double, 6>;

Json::Value parse(const std::string& text) { return parseJson(text); }

// Reaches the model's connection part.
class ModelProbe : public tarvo::Model_T<6> {
 public:
  using Model_T<6>::Model_T;
  void loadModel(ArmDescription& out, std::error_code& ec) { impl_->loadModel(out, ec); }
};

class ControllerModelTest : public ControllerTest {
 protected:
  tarvo::Toolset toolset() const {
    return tarvo::Toolset(tarvo::Load(1.5, {0, 0, 0.1}, {0.01, 0.02, 0.03}),
                          tarvo::Frame({0, 0, 0.2}, {0, 0, 0}), tarvo::Frame({1, 0, 0}, {0, 0, 0}));
  }

  // Built from the base fixture's service, which is constructed earlier. SetUp starts that service
  // only afterwards, so creating a model must not need a connection.
  tarvo::Model_T<6> model_{service_};
};

TEST_F(ControllerModelTest, RequestsCarryThePostureJointsAndToolSet) {
  CartesianPosition plain({0.1, 0.2, 0.3}, {0, 0.5, 0});
  plain.elbow = 0.25;
  CartesianPosition configured = plain;
  configured.conf = {1, -1, 2};
  const Joints joints{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const Json::Value toolsetJson =
      parse(R"({"ref": {"trans": [1.0, 0.0, 0.0], "rot": [0.0, 0.0, 0.0]},
      "end": {"trans": [0.0, 0.0, 0.2], "rot": [0.0, 0.0, 0.0]},
      "load": {"mass": 1.5, "cog": [0.0, 0.0, 0.1], "inertia": [0.01, 0.02, 0.03]}})");
  // The elbow is expected as "redundant", the array form, and not as "elb".
  const Json::Value plainJson =
      parse(R"({"trans": [0.1, 0.2, 0.3], "rot": [0.0, 0.5, 0.0], "redundant": [0.25]})");
  Json::Value configuredJson = plainJson;
  // The three conf entries go out as eight reals, filled up with zeros.
  configuredJson["conf"] = parse("[1.0, -1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0]");
  Json::Value withToolset = plainJson;
  withToolset["tool_set"] = toolsetJson;
  // Forward kinematics without a toolset sends the bare joint array. With one, the parameters
  // become an object that holds the joints under "jnt_pos". The inverse request only gains a
  // "tool_set" member beside the posture.
  Json::Value fkWithToolset;
  fkWithToolset["jnt_pos"] = parse("[0.1, 0.2, 0.3, 0.4, 0.5, 0.6]");
  fkWithToolset["tool_set"] = toolsetJson;

  std::error_code ec;
  // No replies are scripted and the codes are not looked at, since this test is about the requests
  // alone.
  model_.calcIk(plain, ec);
  model_.calcIk(configured, ec);
  model_.calcIk(plain, toolset(), ec);
  model_.calcFk(joints, ec);
  model_.calcFk(joints, toolset(), ec);

  // The padding to eight entries must be done on a copy or in the JSON, never in the caller's
  // posture.
  EXPECT_EQ(configured.conf, (std::vector<int>{1, -1, 2})) << "the caller's posture is kept";
  // ElementsAre fixes number and order as well, so each call must send exactly one request.
  EXPECT_THAT(received("c", "sys.calc.ik"),
              ::testing::ElementsAre(plainJson, configuredJson, withToolset));
  EXPECT_THAT(received("c", "sys.calc.fk"),
              ::testing::ElementsAre(parse("[0.1, 0.2, 0.3, 0.4, 0.5, 0.6]"), fkWithToolset));
}

// One reply table for both operations: the answer, the code, and whether the result holds the
// answer's values.
TEST_F(ControllerModelTest, RepliesBecomeCodesAndResults) {
  const Json::Value joints = parse("[1, 2, 3, 4, 5, 6]");
  const Json::Value pose = parse(R"({"trans": [1, 2, 3], "rot": [0.1, 0.2, 0.3]})");
  Json::Value ikData;
  ikData["data"] = joints;
  Json::Value fkData;
  fkData["data"] = pose;
  // Both replies in a row must give the same code. A nonzero integer is passed on as the code, but
  // 0 gives 261, because success needs data. An "error" member gives -32 even when its value is 0
  // and complete data come with it. Null and booleans inside the data are refused with 261,
  // although jsonToDoubles would take them as numbers, and a null "elb" spoils an otherwise good
  // pose.
  const struct {
    const char* label;
    Script ik;
    Script fk;
    int code;
  } rows[] = {
      {"data", Script::value(ikData), Script::value(fkData), 0},
      {"integer", Script::value(7), Script::value(7), 7},
      {"negative", Script::value(-5), Script::value(-5), -5},
      {"error", Script::value(parse(R"({"error": 3})")), Script::value(parse(R"({"error": 3})")),
       -32},
      {"error with data", Script::value(parse(R"({"error": 0, "data": [1, 2, 3, 4, 5, 6]})")),
       Script::value(parse(R"({"error": 0, "data": {"trans": [1, 2, 3], "rot": [0, 0, 0]}})")),
       -32},
      {"short data", Script::value(parse(R"({"data": [1, 2, 3, 4, 5]})")),
       Script::value(parse(R"({"data": {"trans": [1, 2, 3], "rot": [0, 0]}})")), 261},
      {"null element", Script::value(parse(R"({"data": [1, 2, null, 4, 5, 6]})")),
       Script::value(parse(R"({"data": {"trans": [1, null, 3], "rot": [0.1, 0.2, 0.3]}})")), 261},
      {"boolean element", Script::value(parse(R"({"data": [1, 2, 3, 4, 5, false]})")),
       Script::value(parse(R"({"data": {"trans": [1, 2, 3], "rot": [true, 0.2, 0.3]}})")), 261},
      {"null last joint, null arm angle",
       Script::value(parse(R"({"data": [1, 2, 3, 4, 5, null]})")),
       Script::value(
           parse(R"({"data": {"trans": [1, 2, 3], "rot": [0.1, 0.2, 0.3], "elb": null}})")),
       261},
      {"zero", Script::value(0), Script::value(0), 261},
      {"text", Script::value("done"), Script::value("done"), 261},
      {"no entry", Script::missingKey(), Script::missingKey(), 257},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fake_.script("c", "sys.calc.ik", row.ik);
    fake_.script("c", "sys.calc.fk", row.fk);
    // No row expects 99, so a call that never sets the code is noticed. In the "data" row the old
    // value must be cleared.
    std::error_code ikCode = code(99);
    std::error_code fkCode = code(99);
    const Joints ik = model_.calcIk(CartesianPosition(), ikCode);
    const CartesianPosition fk = model_.calcFk(Joints{}, fkCode);
    EXPECT_EQ(ikCode.value(), row.code);
    EXPECT_EQ(fkCode.value(), row.code);
    if (row.code != 0) {
      // Comparing whole error codes also checks the category, which value() leaves out.
      EXPECT_EQ(ikCode, code(row.code));
    }
    const bool read = row.code == 0;
    // After a failure the result is all zeros: the five good numbers of "short data" must not come
    // through.
    EXPECT_EQ(ik, read ? (Joints{1, 2, 3, 4, 5, 6}) : Joints{});
    using Triple = std::array<double, 3>;
    const Triple trans = read ? Triple{1, 2, 3} : Triple{};
    const Triple rpy = read ? Triple{0.1, 0.2, 0.3} : Triple{};
    EXPECT_EQ(fk.trans, trans);
    EXPECT_EQ(fk.rpy, rpy);
  }
}

TEST_F(ControllerModelTest, TransportFailuresReachTheCaller) {
  // The fake gives no answer to this command, so the call can only end by its timeout, reported as
  // 263.
  fake_.script("c", "sys.calc.ik", Script::silent());
  {
    // The shorter wait of 100 ms holds for this block only; the object's lifetime limits it.
    ScopedLinkTimeouts shortWait(testTimeouts(&LinkTimeouts::request, 100ms));
    std::error_code ec;
    EXPECT_EQ(model_.calcIk(CartesianPosition(), ec), Joints{});
    EXPECT_EQ(ec, code(263));
  }
  // A stopped service gives 256 and not the timeout's 263, so callers can tell a missing
  // connection from a missing answer.
  service_->stop();
  std::error_code ik;
  std::error_code fk;
  EXPECT_EQ(model_.calcIk(CartesianPosition(), ik), Joints{});
  EXPECT_EQ(model_.calcFk(Joints{}, fk).trans, (std::array<double, 3>{}));
  EXPECT_EQ(ik, code(256));
  EXPECT_EQ(fk, code(256));
}

// A failure line at error level; 261 keeps the result line at info level.
TEST_F(ControllerModelTest, LinesAtTheirLevels) {
  fake_.script("c", "sys.calc.ik", Script::value(-5));
  fake_.script("c", "sys.calc.fk", Script::value(0));
  std::error_code ec;
  // The odd values 7.5 and 7.25 mark this test's lines, since the global log is shared with other
  // tests. A single matcher in ElementsAre also demands that each text occurs in exactly one line.
  CartesianPosition marked({7.5, 0, 0}, {0, 0, 0});
  model_.calcIk(marked, ec);
  model_.calcFk(Joints{7.25, 0, 0, 0, 0, 0}, ec);
  EXPECT_THAT(globalLogLines("calcIk trans:[7.5, 0, 0]"),
              ::testing::ElementsAre(::testing::StartsWith("[E|")));
  EXPECT_THAT(globalLogLines("calcFk [7.25, 0, 0, 0, 0, 0], ret:trans:[0, 0, 0]"),
              ::testing::ElementsAre(::testing::StartsWith("[I|")));
}

// "joint_num" 6 with complete arrays, in the controller's units.
Json::Value sixAxisDescription() {
  Json::Value reply;
  reply["joint_num"] = 6;
  reply["max_load"] = 5.5;
  const auto numbers = [](std::size_t count, double value) {
    Json::Value values(Json::arrayValue);
    for (std::size_t k = 0; k < count; ++k) values.append(value);
    return values;
  };
  // The lengths depend on the joint count n: rd needs 3 * (n + 1) = 21 numbers, link_centroid 3 *
  // n = 18 and link_inertia 6 * n = 36. The limits and masses need one number per joint. wf and nf
  // keep 66 and 45 numbers even in the test without joints.
  reply["rd"] = numbers(22, 1000.0);  // one more than needed
  reply["wf"] = numbers(66, 0.5);
  reply["nf"] = numbers(45, 0.25);
  reply["joint_pos_upper"] = numbers(6, 180.0);
  reply["joint_pos_lower"] = numbers(6, -90.0);
  reply["link_mass"] = numbers(6, 2.0);
  reply["link_centroid"] = numbers(18, 500.0);
  reply["link_inertia"] = numbers(36, 1000000.0);
  return reply;
}

TEST_F(ControllerModelTest, LoadsTheArmDescriptionInModelUnits) {
  fake_.script("g", "eci.robot_model", Script::value(sixAxisDescription()));
  ModelProbe probe(service_);
  ArmDescription description;
  std::error_code ec;
  probe.loadModel(description, ec);
  ASSERT_FALSE(ec) << ec.message();

  // The get carries no parameters, so the entry is present under its name but holds null.
  EXPECT_THAT(received("g", "eci.robot_model"), ::testing::ElementsAre(Json::Value()));
  // Builds an expected list from a number of leading zeros followed by equal values.
  const auto repeated = [](std::size_t zeros, std::size_t count, double value) {
    std::vector<double> values(zeros, 0.0);
    values.insert(values.end(), count, value);
    return values;
  };
  EXPECT_EQ(description.jointNum, 6);
  EXPECT_EQ(description.maxLoad, 5.5);
  // The 22nd number is dropped. Lengths are divided by 1000, so 1000 becomes 1 and a centroid
  // value of 500 becomes 0.5. wf and nf pass through unscaled.
  EXPECT_EQ(description.rd, repeated(0, 21, 1.0));
  EXPECT_EQ(description.wf, repeated(0, 66, 0.5));
  EXPECT_EQ(description.nf, repeated(0, 45, 0.25));
  // Limits arrive in degrees and are stored in radians: 180 becomes pi and -90 becomes -pi / 2.
  EXPECT_EQ(description.upper, repeated(0, 6, 3.141592653589793));
  EXPECT_EQ(description.lower, repeated(0, 6, -3.141592653589793 / 2));
  // The link lists start with one block of zeros: one for mass, three for centroid, six for
  // inertia. The first link's data are therefore at index 1, 3 and 6, and the lists hold 7, 21 and
  // 42 numbers.
  EXPECT_EQ(description.mass, repeated(1, 6, 2.0));
  EXPECT_EQ(description.centroid, repeated(3, 18, 0.5));
  // Inertia is divided by a million, the square of the length factor, so 1000000 becomes 1.
  EXPECT_EQ(description.inertia, repeated(6, 36, 1.0));
}

TEST(ArmDescriptionReaderTest, MalformedDescriptionsAreProtocolMismatches) {
  // Each helper starts from a fresh, complete description, so a row differs from a valid reply in
  // one member only.
  const auto changed = [](const char* key, Json::Value value) {
    Json::Value reply = sixAxisDescription();
    reply[key] = std::move(value);
    return reply;
  };
  const auto without = [](const char* key) {
    Json::Value reply = sixAxisDescription();
    reply.removeMember(key);
    return reply;
  };
  // One element below the needed 66. Extra elements are accepted, as the 22 numbers in rd show,
  // but missing ones are not.
  Json::Value shortWf = sixAxisDescription();
  shortWf["wf"].resize(65);
  Json::Value shortInertia = sixAxisDescription();
  shortInertia["link_inertia"].resize(35);
  Json::Value textElement = sixAxisDescription();
  textElement["link_mass"][3] = "2";
  Json::Value nullLength = sixAxisDescription();
  nullLength["rd"][4] = Json::Value();
  Json::Value booleanElement = sixAxisDescription();
  booleanElement["joint_pos_upper"][0] = true;
  // The reader does not convert kinds: the text "6" is not parsed, 6.5 is not cut to 6, and null
  // or true do not pass as 0 or 1. An object with the key "0" does not pass for an array either.
  const std::pair<const char*, Json::Value> rows[] = {
      {"65 wf", shortWf},
      {"6n-1 inertias", shortInertia},
      {"missing key", without("nf")},
      {"not an object", parse("[6]")},
      {"integer", Json::Value(-260)},
      {"negative count", changed("joint_num", -1)},
      {"text count", changed("joint_num", "6")},
      {"fractional count", changed("joint_num", 6.5)},
      {"text load", changed("max_load", "5")},
      {"text element", textElement},
      {"null link length", nullLength},
      {"boolean limit", booleanElement},
      {"rd not an array", changed("rd", parse(R"({"0": 1000})"))},
  };
  for (const auto& [label, reply] : rows) {
    SCOPED_TRACE(label);
    ArmDescription out;
    // A marker that a rejected description must leave in place. Even an error in a late list such
    // as link_inertia may not leave the caller with a half-filled result.
    out.jointNum = 42;
    EXPECT_EQ(tarvo::internal::readArmDescription(reply, out), code(-260));
    EXPECT_EQ(out.jointNum, 42) << "untouched";
    EXPECT_TRUE(out.rd.empty());
  }
}

TEST(ArmDescriptionReaderTest, AbsentCountAndLoadReadAsZero) {
  // Without "joint_num" the count is 0, so rd needs only 3 * (0 + 1) = 3 numbers and the joint and
  // link lists may be empty. They must still be present as arrays, as must wf and nf at full
  // length.
  Json::Value reply = parse(R"({"rd": [0, 0, 1000]})");
  reply["wf"] = Json::Value(Json::arrayValue);
  reply["nf"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < 66; ++i) reply["wf"].append(0.0);
  for (int i = 0; i < 45; ++i) reply["nf"].append(0.0);
  for (const char* key :
       {"joint_pos_upper", "joint_pos_lower", "link_mass", "link_centroid", "link_inertia"}) {
    reply[key] = Json::Value(Json::arrayValue);
  }
  ArmDescription out;
  ASSERT_FALSE(tarvo::internal::readArmDescription(reply, out));
  EXPECT_EQ(out.jointNum, 0);
  EXPECT_EQ(out.maxLoad, 0.0);
  EXPECT_EQ(out.rd, (std::vector<double>{0, 0, 1}));
  // The leading zero is there even when no link follows it.
  EXPECT_EQ(out.mass, std::vector<double>{0});
}

}  // namespace
}  // namespace kelmon_test
