// Where KService routes each kind of received message: to the request waiting for its id, to
// the motion or the notification callback, or nowhere.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "json_test_util.h"
#include "link_fixture.h"

namespace {

using namespace kelmon_test;

// Sends hand-written frames from a fake controller and checks which of three receivers sees each
// one: the blocked request, the motion recorder or the notification recorder. Each table row first
// starts a request that stays unanswered, so that its real id can be put into the frame. A frame
// that should miss the request is followed by a proper reply, which shows that the request was
// still waiting. The last two tests cover commands with text ids and the swap of a callback while
// it runs.
enum class Destination { waiter, motion, notification, dropped };

std::string withId(std::string frame, std::uint64_t id) {
  const std::string text = std::to_string(id);
  // Every placeholder is replaced, and the search restarts at the front each time. It ends because
  // the digits put in cannot form a new "{id}". With id 7, {"id":{id}} becomes {"id":7}.
  for (std::size_t at = frame.find("{id}"); at != std::string::npos; at = frame.find("{id}")) {
    frame.replace(at, 4, text);
  }
  return frame;
}

class SdkServiceRoutingTest : public ServiceTest {
 protected:
  // A blocking request ({"c": {"probe": 1}}) that takes any message with its id as its reply.
  struct Probe {
    std::future<std::pair<std::error_code, Json::Value>> result;
    std::uint64_t id = 0;
  };

  Probe startProbe() {
    Probe probe;
    // The future of std::async waits in its destructor, so a test that leaves early on a failed
    // ASSERT still blocks until command returns, at the latest by its time limit.
    probe.result = std::async(std::launch::async, [this] {
      Json::Value reply;
      std::error_code ec;
      service_->command(parseJson(R"({"probe": 1})"), reply, false, ec, 10s);
      return std::make_pair(ec, reply);
    });
    // The id is known only once the request has reached the fake. If none arrives, the failure is
    // recorded and the id stays 0.
    const auto request = fake_.waitForRequest("probe", 5s);
    EXPECT_TRUE(request);
    if (request) probe.id = request->id.asUInt64();
    return probe;
  }
};

TEST_F(SdkServiceRoutingTest, EachMessageReachesItsDestination) {
  // The fake must not answer by itself, or the request would end before the row's frame is sent.
  fake_.script("c", "probe", Script::silent());
  struct Case {
    const char* frame;  // "{id}" stands for the waiting request's id
    Destination destination;
  };
  // Many rows are near misses of one another. A bare id is dropped, but one more member, even a
  // null one, makes it a reply. An "n" message carrying the waiting id still goes to its callback.
  // With id 7, the values -7, 7.0, [7] and {"v":7} all leave the request waiting.
  const Case cases[] = {
      {R"({"c":{"probe":0},"id":{id}})", Destination::waiter},
      {R"({"id":{id},"x":null})", Destination::waiter},
      {R"({"id":{id}})", Destination::dropped},
      {R"({"n":{"topic":1}})", Destination::dropped},
      {R"({"n":{"topic":1},"id":{id}})", Destination::notification},
      {R"({"n":5,"ts":1})", Destination::notification},
      {R"({"n":{"move.last_error_with_setting":{"error":0}},"id":{id}})", Destination::motion},
      {R"({"c":{"move.append":0},"id":"cmd#1"})", Destination::motion},
      {R"({"c":{"probe":0},"ts":1})", Destination::dropped},
      {R"({"c":{"probe":0},"id":-{id}})", Destination::dropped},
      {R"({"c":{"probe":0},"id":{id}.0})", Destination::dropped},
      {R"({"c":{"probe":0},"id":true})", Destination::dropped},
      {R"({"c":{"probe":0},"id":[{id}]})", Destination::dropped},
      {R"({"c":{"probe":0},"id":{"v":{id}}})", Destination::dropped},
      {R"([{"c":{"probe":0},"id":{id}}])", Destination::dropped},
      {R"("text")", Destination::dropped},
      {R"({"c":{"probe":0},"id":{id} /* comment */})", Destination::waiter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Probe probe = startProbe();
    const std::string frame = withId(c.frame, probe.id);
    // The recorders keep their entries from row to row, so the checks below compare growth rather
    // than totals.
    const std::size_t motions = motions_.size();
    const std::size_t notifications = notifications_.size();
    fake_.sendRaw(frame + "\r");
    settle();

    EXPECT_EQ(motions_.size() - motions, c.destination == Destination::motion ? 1u : 0u);
    EXPECT_EQ(notifications_.size() - notifications,
              c.destination == Destination::notification ? 1u : 0u);
    if (c.destination == Destination::waiter) {
      ASSERT_EQ(probe.result.wait_for(5s), std::future_status::ready);
      const auto [ec, reply] = probe.result.get();
      EXPECT_FALSE(ec) << ec.message();
      Json::Value expected;
      Json::Reader(Json::Features::all()).parse(frame, expected);
      EXPECT_EQ(reply, expected);
      continue;
    }
    // The wait shows that the frame did not wake the request. The reply that follows must still
    // reach it, and it ends the request before the next row starts its own.
    EXPECT_EQ(probe.result.wait_for(20ms), std::future_status::timeout) << "the waiter woke";
    fake_.sendRaw(withId(R"({"c":{"probe":0},"id":{id}})", probe.id) + "\r");
    ASSERT_EQ(probe.result.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(probe.result.get().first);
  }
}

TEST_F(SdkServiceRoutingTest, MotionResultsOfTextIdCommandsReachTheMotionCallback) {
  fake_.script("c", "move.append", Script::value(0));
  std::error_code ec;
  service_->command(parseJson(R"({"move.append": {"p": 1}})"), "cmd#7", ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(motions_.waitForSize(1));
  // No command with this id was sent, so a text id need not be known to the service for its result
  // to reach the callback.
  fake_.sendMotionResult("cmd#8", "move.append", -3);
  ASSERT_TRUE(motions_.waitForSize(2));
  EXPECT_EQ(motions_.values()[0], parseJson(R"({"c": {"move.append": 0}, "id": "cmd#7"})"));
  EXPECT_EQ(motions_.values()[1], parseJson(R"({"c": {"move.append": -3}, "id": "cmd#8"})"));
}

TEST_F(SdkServiceRoutingTest, ReplacingACallbackWaitsForTheRoutingInProgress) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service_->setNotificationCallback([&](const Json::Value&) {
    entered.set_value();
    released.wait();
  });
  fake_.notify("topic", 1);
  entered.get_future().wait();
  auto replaced = std::async(std::launch::async,
                             [&] { service_->setNotificationCallback([](const Json::Value&) {}); });
  // This must not be an ASSERT: leaving here would keep the callback held, and the destructor of
  // replaced would then wait for it without end.
  EXPECT_EQ(replaced.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(replaced.wait_for(5s), std::future_status::ready);
}

}  // namespace
