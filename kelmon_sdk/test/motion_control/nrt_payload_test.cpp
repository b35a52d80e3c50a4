// Move records as the controller receives them.
#include <gmock/gmock.h>

#include <functional>

#include "json_test_util.h"
#include "nrt_fixture.h"

namespace kelmon_test {
namespace {

using namespace tarvo;

// Both points stay as fixed numbers here and as JSON text below; the first three values become
// "trans" and the last three "rot", so a change to one side needs the same change in the other.
const CartesianPosition kTarget({0.5, 0.0, 0.25, 0.0, 0.0, 0.0});
const CartesianPosition kAux({0.25, 0.25, 0.25, 0.0, 0.0, 0.0});
constexpr const char* kTargetJson =
    R"({"trans": [0.5, 0.0, 0.25], "rot": [0.0, 0.0, 0.0], "elb": 0.0})";
constexpr const char* kAuxJson =
    R"({"trans": [0.25, 0.25, 0.25], "rot": [0.0, 0.0, 0.0], "elb": 0.0})";

// Swaps the placeholders TARGET and AUX in an expected text for the JSON of the two points. The
// search restarts at the front after a replacement, which ends only because neither JSON text
// contains a placeholder name itself.
std::string withPoints(std::string text) {
  for (const auto& [name, json] : {std::pair{"TARGET", kTargetJson}, std::pair{"AUX", kAuxJson}}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, std::string(name).size(), json);
    }
  }
  return text;
}

class NrtPayloadTest : public NrtQueueTest {
 protected:
  // A template, so that one table can hold lists of different command types. The assertion returns
  // from this helper alone; a refused append then shows up again in the caller, as a move that
  // does not arrive.
  template <typename Command>
  void append(std::vector<Command> commands) {
    std::string id;
    std::error_code ec;
    queue_->appendCommand(commands, id, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
};

// The table goes through the queue as a user would and compares the whole params object, so an
// extra or missing field fails a row as much as a wrong value does.
TEST_F(NrtPayloadTest, CommandsAsTheControllerReceivesThem) {
  // Speed and zone go out divided by 1000: 500 and 10 arrive as 0.5 and 0.01.
  MoveLCommand line(kTarget, 500, 10);
  MoveLCommand tagged = line;
  tagged.customInfo = "tag";
  // A speed or zone of -1 is left out of "traj"; with both left out and no joint speed, the record
  // has no "traj" at all.
  MoveAbsJCommand joint(JointPosition({0.1, 0.2}), -1, -1);
  MoveAbsJCommand jointSpeed = joint;
  jointSpeed.jointSpeed = 0.3;
  MoveAbsJCommand oddSpeed = joint;
  // A negative joint speed that was set is not the same as an unset one: the record then carries
  // "traj" with the value null.
  oddSpeed.jointSpeed = -2;
  MoveCFCommand fixedAxis(kTarget, kAux, 3.0, 100, -1);
  fixedAxis.rotType = 2;
  MoveCFCommand unknownType = fixedAxis;
  // A rotation type outside the known ones is sent as "const_pose" and does not fail the append.
  unknownType.rotType = 7;
  MoveJCommand jointInterpolated(kTarget, -1, 20);
  jointInterpolated.jointSpeed = 0.5;
  jointInterpolated.offset = CartesianPosition::Offset(CartesianPosition::Offset::offs,
                                                       Frame({0.0, 0.0, 0.125, 0.0, 0.0, 0.0}));

  const struct {
    std::function<void()> append;
    const char* name;
    const char* expected;
  } cases[] = {
      {[&] { append(std::vector{line}); }, "move.l",
       R"({"point": TARGET, "traj": {"speed": 0.5, "zone": 0.01}})"},
      {[&] {
         // Two commands in one list become a single request with a "path" array, while a list of
         // one sends its record bare.
         append(std::vector{line, tagged});
       },
       "move.l",
       R"({"path": [{"point": TARGET, "traj": {"speed": 0.5, "zone": 0.01}},
                    {"point": TARGET, "traj": {"speed": 0.5, "zone": 0.01}, "custom": "tag"}]})"},
      {[&] { append(std::vector{joint}); }, "move.j", R"({"point": [0.1, 0.2]})"},
      {[&] { append(std::vector{jointSpeed}); }, "move.j",
       R"({"point": [0.1, 0.2], "traj": {"jnt_speed": 0.3}})"},
      {[&] { append(std::vector{oddSpeed}); }, "move.j", R"({"point": [0.1, 0.2], "traj": null})"},
      {[&] { append(std::vector{jointInterpolated}); }, "move.jc",
       R"({"point": {"trans": [0.5, 0.0, 0.25], "rot": [0.0, 0.0, 0.0], "elb": 0.0,
                     "offset": {"type": "offs", "trans": [0.0, 0.0, 0.125], "rot": [0.0, 0.0, 0.0]}},
           "traj": {"zone": 0.02, "jnt_speed": 0.5}})"},
      {[&] { append(std::vector{MoveCCommand(kTarget, kAux, 100, -1)}); }, "move.c",
       R"({"point": TARGET, "traj": {"speed": 0.1}, "aux": AUX})"},
      {[&] { append(std::vector{fixedAxis}); }, "move.cf",
       R"({"point": TARGET, "traj": {"speed": 0.1}, "aux": AUX,
           "circle": {"angle": 3.0, "rot_type": "fixed_axis"}})"},
      {[&] { append(std::vector{unknownType}); }, "move.cf",
       R"({"point": TARGET, "traj": {"speed": 0.1}, "aux": AUX,
           "circle": {"angle": 3.0, "rot_type": "const_pose"}})"},
      {[&] { append(std::vector{MoveSPCommand(kTarget, 0.05, 0.01, 6.5, true, 200)}); }, "move.sp",
       R"({"point": TARGET, "traj": {"speed": 0.2, "zone": 0.0},
           "spiral": {"radius": 0.05, "step": 0.01, "angle": 6.5, "dir": true}})"},
      {[&] {
         // Of a list of waits only the first is sent, 1500 ms as 1.5 s; the 9 s do not appear. The
         // 999 microseconds of the next row arrive as 0.0, since less than a whole millisecond is
         // lost.
         append(std::vector{MoveWaitCommand(std::chrono::milliseconds(1500)),
                            MoveWaitCommand(std::chrono::seconds(9))});
       },
       "move.wait", R"({"time": 1.5})"},
      {[&] { append(std::vector{MoveWaitCommand(std::chrono::microseconds(999))}); }, "move.wait",
       R"({"time": 0.0})"},
  };
  // No finish is played back between the rows, so all of these points stay in flight and must fit
  // into the default cache size.
  for (const auto& c : cases) {
    c.append();
    const auto sent = nextMove(c.name);
    ASSERT_TRUE(sent) << c.expected;
    // jsoncpp compares the type of a number as well as its value, so the expected texts write 0.0
    // where a real is sent; a plain 0 would not be equal.
    EXPECT_EQ(sent->params,
              parseJson(std::string("{\"") + c.name + "\": " + withPoints(c.expected) + "}"))
        << sent->raw;
    EXPECT_TRUE(sent->id.isString());
  }
}

// Both ends of the range: 0 and 101 commands are refused with 259 before anything is sent and
// without touching the caller's id, and 100 still travel as one request whose id is the one handed
// back.
TEST_F(NrtPayloadTest, ListsOfOneToOneHundredCommands) {
  std::string id = "unchanged";
  std::error_code ec;
  queue_->appendCommand(std::vector<MoveLCommand>(101, MoveLCommand(kTarget, 100, -1)), id, ec);
  EXPECT_EQ(ec.value(), 259);
  queue_->appendCommand(std::vector<MoveLCommand>{}, id, ec);
  EXPECT_EQ(ec.value(), 259);
  queue_->executeCommand(std::vector<MoveLCommand>{}, ec);
  EXPECT_EQ(ec.value(), 259);
  EXPECT_EQ(id, "unchanged");
  EXPECT_FALSE(nextMove("move.l", 100ms));

  queue_->appendCommand(std::vector<MoveLCommand>(100, MoveLCommand(kTarget, 100, -1)), id, ec);
  EXPECT_FALSE(ec);
  EXPECT_THAT(id, testing::StartsWith("l#"));
  const auto sent = nextMove("move.l");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->params["move.l"]["path"].size(), 100u);
  EXPECT_EQ(sent->id.asString(), id);
}

TEST_F(NrtPayloadTest, ExecuteSendsAtOnceWithANumericId) {
  // With room for one point, the first joint move fills the cache, so whatever arrives next
  // without a finish has gone around the queue.
  queue_->setMaxCacheSize(1);
  const std::string first = appendJoint();
  ASSERT_TRUE(nextMove("move.j"));
  std::error_code ec;
  queue_->executeCommand(std::vector{MoveLCommand(kTarget, 100, -1)}, ec);
  EXPECT_FALSE(ec);
  const auto executed = nextMove("move.l");  // though the cache is full
  ASSERT_TRUE(executed);
  EXPECT_TRUE(executed->id.isIntegral());

  // It does not count in flight: one finish frees the cache for the queued command.
  appendJoint();
  EXPECT_FALSE(nextMove("move.j", 100ms));
  notifyMove(first, "finish");
  EXPECT_TRUE(nextMove("move.j"));

  service_->stop();
  // With no link an execute has no queue to wait in, so the failed send comes straight back as
  // 256.
  queue_->executeCommand(std::vector{MoveLCommand(kTarget, 100, -1)}, ec);
  EXPECT_EQ(ec.value(), 256);
}

// The path object is passed on unchanged as the value of the command; only the "path#" prefix of
// the id tells a replay from the other queued moves.
TEST_F(NrtPayloadTest, ReplayIsQueuedUnderAPathId) {
  Json::Value path;
  path["name"] = "recorded";
  queue_->appendReplay(path);
  const auto sent = nextMove("move.replay");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->params["move.replay"], path);
  EXPECT_THAT(sent->id.asString(), testing::StartsWith("path#"));
}

}  // namespace
}  // namespace kelmon_test
