// The fake controller's arm model through raw requests of a service, and notifications that
// reach only the links watching them.
#include <gmock/gmock.h>

#include <functional>

#include "json_test_util.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;

// Sends raw get, set and command requests from a service to the fake controller and compares the
// answers and the state of the simulated arm. Each test has a fresh service, linked to the main
// port before the body runs, and a helper turns the three request kinds into one call. A table
// drives the arm's rules for power, mode, emergency stop and addresses, with the arm prepared
// directly and then asked over the link. The remaining tests cover the defaults, a reboot that
// cuts the link, and which links a published notification reaches.
class SdkFakeArmTest : public ArmTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a started
  // service.
  void SetUp() override {
    service_ = std::make_unique<tarvo::KService>(fake_.address(), FakeController::kMainPort);
    std::error_code ec;
    service_->start(ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The controller's answer to one request: the value under its kind and name.
  Json::Value ask(const std::string& kind, const std::string& name, const Json::Value& params) {
    Json::Value reply;
    std::error_code ec;
    if (kind == "g") {
      service_->get(name, params, reply, ec);
    } else if (kind == "s") {
      reply = service_->_set(name, params, ec);
    } else {
      service_->command(name, params, reply, ec, 5s);
    }
    // The error code tells only whether the exchange worked. A refusal such as -3 comes back as an
    // ordinary answer with the code clear, and the caller has to compare it.
    EXPECT_FALSE(ec) << kind << " " << name << ": " << ec.message();
    return reply;
  }

  // A member of the derived fixture, so it is destroyed before the fake controller of the base
  // that it talks to.
  std::unique_ptr<tarvo::KService> service_;
};

TEST_F(SdkFakeArmTest, Rules) {
  const std::string own = fake_.address();
  const struct {
    const char* what;
    // Puts the arm into its starting state directly, without a request; left empty where the fresh
    // arm will do.
    std::function<void(FakeArm&)> before;
    const char* kind;
    const char* name;
    // A string and not a literal pointer, because one row is put together from the fake's own
    // address.
    std::string params;
    const char* answer;
    std::function<bool(const FakeArm&)> after;
  } cases[] = {
      {"power on",
       {},
       "c",
       "sys.power.on",
       "null",
       "0",
       [](const FakeArm& a) { return a.power() == "on"; }},
      {"power on in estop", [](FakeArm& a) { a.pressEmergencyStop(); }, "c", "sys.power.on", "null",
       "-3", [](const FakeArm& a) { return a.power() == "estop"; }},
      {"power on in gstop", [](FakeArm& a) { a.guardStop(); }, "c", "sys.power.on", "null", "-3",
       nullptr},
      {"power on with a servo alarm", [](FakeArm& a) { a.raiseServoAlarm(); }, "c", "sys.power.on",
       "null", "-514", [](const FakeArm& a) { return a.power() == "off"; }},
      {"alarm cleared", [](FakeArm& a) { a.raiseServoAlarm(); }, "c", "sys.servo.clear_alarm",
       "null", "0", [](const FakeArm& a) { return !a.servoAlarm(); }},
      {"power off stays in estop", [](FakeArm& a) { a.pressEmergencyStop(); }, "c", "sys.power.off",
       "null", "0", [](const FakeArm& a) { return a.power() == "estop"; }},
      {"power read", [](FakeArm& a) { a.guardStop(); }, "g", "sys.power", "null", R"("gstop")",
       nullptr},
      {"reset while held", [](FakeArm& a) { a.pressEmergencyStop(); }, "c", "rsc.emer_stop.reset",
       "null", "-3", [](const FakeArm& a) { return a.power() == "estop"; }},
      {"reset once released",
       [](FakeArm& a) {
         // Releasing alone does not end the stop. The reset is still needed, is now accepted with
         // 0 and leaves the power off; the row before shows -3 while the button is held.
         a.pressEmergencyStop();
         a.releaseEmergencyStop();
       },
       "c", "rsc.emer_stop.reset", "null", "0",
       [](const FakeArm& a) { return a.power() == "off"; }},
      {"mode switch",
       {},
       "c",
       "sys.mode.switch",
       R"("auto")",
       "0",
       [](const FakeArm& a) { return a.mode() == "auto"; }},
      {"mode read", {}, "g", "sys.mode", "null", R"("manual")", nullptr},
      {"another mode", {}, "c", "sys.mode.switch", R"("fast")", "-1", nullptr},
      {"a non-text mode", {}, "c", "sys.mode.switch", "1", "-1", nullptr},
      {"mode switch while moving", [](FakeArm& a) { a.setState("idleing"); }, "c",
       "sys.mode.switch", R"("auto")", "-20",
       [](const FakeArm& a) { return a.mode() == "manual"; }},
      {"estop makes the state idle",
       [](FakeArm& a) {
         // Set to something other than idle first, so that the idle answer must come from the
         // stop.
         a.setState("program");
         a.pressEmergencyStop();
       },
       "g", "sys.state", "null", R"("idle")", nullptr},
      {"local address",
       {},
       "s",
       "eci.ip",
       R"("127.0.1.9")",
       "0",
       [](const FakeArm& a) { return a.localAddress() == "127.0.1.9"; }},
      {"loopback refused", {}, "s", "eci.ip", R"("127.0.0.1")", "-10101", nullptr},
      {"own address refused", {}, "s", "eci.ip", "\"" + own + "\"", "-10101", nullptr},
      {"not IPv4", {}, "s", "eci.ip", R"("robot.local")", "-10101", nullptr},
      {"not a text",
       {},
       "s",
       "eci.ip",
       "5",
       "-10101",
       [](const FakeArm& a) { return a.localAddress().empty(); }},
      {"announced ports",
       {},
       "s",
       "eci.port",
       R"({"broadcast_in": 5001, "rt_in": 5002})",
       "0",
       [](const FakeArm& a) {
         return a.announcedPorts() == parseJson(R"({"broadcast_in": 5001, "rt_in": 5002})");
       }},
      {"ports without broadcast", [](FakeArm& a) { a.setPort("broadcast", std::nullopt); }, "g",
       "eci.port", "null", "", nullptr},
      {"any info", [](FakeArm& a) { a.setInfo(5); }, "g", "sys.info", "null", "5", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    FakeArm arm(fake_);  // replaces the scripts: a fresh arm for each case
    // Calling an empty std::function throws, so the optional steps are tested before use.
    if (row.before) row.before(arm);
    const Json::Value answer = ask(row.kind, row.name, parseJson(row.params));
    if (*row.answer != '\0') {
      EXPECT_EQ(answer, parseJson(row.answer));
    } else {
      // The expected ports cannot stand in the table because the rt port is read from the fake at
      // run time. Comparing the whole object also shows that no broadcast entry is left.
      Json::Value ports;
      ports["rt"] = fake_.rtPort();
      EXPECT_EQ(answer, ports);
    }
    if (row.after) {
      EXPECT_TRUE(row.after(arm));
    }
  }
}

TEST_F(SdkFakeArmTest, DefaultInfoAndPorts) {
  const Json::Value info = ask("g", "sys.info", Json::Value());
  EXPECT_EQ(info["id"], kArmId);
  EXPECT_EQ(info["type"], "TVR5-Q800-H4T3N4P");
  EXPECT_EQ(info["joint_num"], 6);
  EXPECT_EQ(info["work_type"], "cobot");
  const Json::Value ports = ask("g", "eci.port", Json::Value());
  EXPECT_EQ(ports["rt"], fake_.rtPort());
  EXPECT_EQ(ports["broadcast"], 1338);
}

TEST_F(SdkFakeArmTest, ARebootDropsTheLinksAndResetsTheArm) {
  EXPECT_EQ(ask("c", "sys.mode.switch", "auto"), 0);
  // Together with the switch to auto, power, mode and state all differ from their defaults, so the
  // checks after the reboot prove a reset of each.
  arm_.pressEmergencyStop();
  arm_.setState("program");
  // Counts the links made so far and not those open now: the link made again after the reboot is
  // the second.
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 1, 5s));
  EXPECT_EQ(ask("c", "utils.reboot", "null"), 0);
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));
  // The controller may count the new link before the service itself reports being connected, and
  // the next request needs the latter.
  ASSERT_TRUE(eventually([&] { return service_->isConnected(); }));
  EXPECT_EQ(arm_.power(), "off");
  EXPECT_EQ(arm_.mode(), "manual");
  EXPECT_EQ(arm_.state(), "idle");
  EXPECT_EQ(ask("c", "rsc.emer_stop.reset", "null"), 0);  // no longer held
}

// A notification published reaches only the links that watch its topic; a link made again after
// a drop watches nothing until it asks.
TEST_F(SdkFakeArmTest, PublishReachesWatchingLinksOnly) {
  tarvo::KService other(fake_.address(), FakeController::kMainPort);
  Recorder<Json::Value> mine, others;
  service_->setNotificationCallback([&](const Json::Value& message) { mine.add(message); });
  other.setNotificationCallback([&](const Json::Value& message) { others.add(message); });
  std::error_code ec;
  other.start(ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));

  service_->watch("safety.event.collision", true, ec);
  // The watch has to arrive before the collision is published, or no link would be watching yet.
  ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
  // The number returned is that of the links reached: two are up, one watches.
  EXPECT_EQ(fake_.collide(), 1u);
  ASSERT_TRUE(mine.waitForSize(1));
  EXPECT_EQ(mine.values()[0]["n"]["safety.event.collision"], true);

  service_->watch("safety.event.collision", false, ec);
  ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
  EXPECT_EQ(fake_.collide(), 0u);

  service_->watch("log.user", true, ec);
  ASSERT_TRUE(fake_.waitForRequest("log.user", 5s));
  fake_.dropLinks();
  // Both services link again, which makes 2 + 2 = 4 links in all.
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 4, 5s));
  ASSERT_TRUE(eventually([&] { return service_->isConnected() && other.isConnected(); }));
  // The service does not renew its watch by itself after a drop, so the entry reaches no one until
  // the watch is sent again.
  EXPECT_EQ(fake_.logUser(3, "text"), 0u);
  service_->watch("log.user", true, ec);
  ASSERT_TRUE(fake_.waitForRequest("log.user", 5s));
  EXPECT_EQ(fake_.logUser(3, "text"), 1u);
  // Two messages in total, the first collision and the last log entry. The ones published while
  // nobody watched left no trace, which is why the log entry is at index 1.
  ASSERT_TRUE(mine.waitForSize(2));
  EXPECT_EQ(mine.values()[1]["n"]["log.user"], parseJson(R"({"error": 3, "data": "text"})"));
  EXPECT_EQ(others.size(), 0u);
}

}  // namespace
