// Requests of KService and their outcomes, against the fake controller.
#include <gtest/gtest.h>

#include <future>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "link_fixture.h"
#include "network/json_wire.h"

namespace {

using namespace kelmon_test;
using tarvo::internal::ApiErrorCode;

using SdkServiceRequestTest = ServiceTest;

// `reply` is input and output here: its content "probe" goes out as the parameters, and the value
// found under the key replaces it.
TEST_F(SdkServiceRequestTest, GetSendsTheReplysContentAndTakesTheValueUnderItsKey) {
  fake_.script("g", "sys.info", Script::compute([](const Json::Value& params) {
                 Json::Value info;
                 info["payload"] = 5.0;
                 info["asked"] = params;
                 return info;
               }));
  Json::Value reply = "probe";
  std::error_code ec;
  service_->get("sys.info", reply, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply, parseJson(R"({"payload": 5.0, "asked": "probe"})"));

  // With explicit parameters the old content of `reply` is not sent, so "asked" is 3 and not the
  // object from the first call.
  service_->get("sys.info", Json::Value(3), reply, ec);
  EXPECT_EQ(reply["asked"], 3);
}

TEST_F(SdkServiceRequestTest, GetOfSeveralKeysTakesTheWholeObjectAndTheLastParameters) {
  fake_.script("g", "a", Script::value(1));
  fake_.script("g", "b", Script::value("two"));
  Json::Value reply;
  std::error_code ec;
  // "a" is listed twice, with 10 and 30. The later one wins, so the request carries a: 30 and b:
  // 20. With a list of keys the reply keeps its keys, unlike the form for a single key.
  service_->get({"a", "b", "a"}, {Json::Value(10), Json::Value(20), Json::Value(30)}, reply, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply, parseJson(R"({"a": 1, "b": "two"})"));
  const auto request = fake_.waitForRequest("a", 5s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->params, parseJson(R"({"a": 30, "b": 20})"));
}

TEST_F(SdkServiceRequestTest, GetOfSeveralKeysWithUnevenListsSendsNothing) {
  Json::Value reply = "untouched";
  std::error_code ec;
  service_->get({"a", "b"}, {Json::Value(1), Json::Value(2), Json::Value(3)}, reply, ec);
  EXPECT_EQ(ec, ApiErrorCode::argumentInvalid);
  EXPECT_EQ(reply, "untouched");
  // A request that must not exist cannot be waited for, so a second one is sent after it. If the
  // uneven call had sent anything, the log would hold two entries.
  service_->get("after", reply, ec);  // unscripted: answered without the key
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].names, std::vector<std::string>{"after"});
}

// How each kind of reply ends a request.
TEST_F(SdkServiceRequestTest, RepliesMapToCodes) {
  // One request form, the fake's scripted answer, and the code and reply that must come out of
  // them.
  struct Case {
    const char* name;
    std::function<void(tarvo::KService&, const std::string& key, Json::Value& reply,
                       std::error_code& ec)>
        request;
    const char* kind;
    std::optional<Script> script;  // none: unscripted
    std::error_code expected;
    const char* expectedReply;  // JSON; the reply starts as "untouched"
  };
  const auto get = [](tarvo::KService& s, const std::string& key, Json::Value& reply,
                      std::error_code& ec) { s.get(key, Json::Value(), reply, ec); };
  // Leaves the reply parameter alone, which is why the set rows expect "untouched".
  const auto set = [](tarvo::KService& s, const std::string& key, Json::Value&,
                      std::error_code& ec) { s.set(key, 1.5, ec); };
  const auto command = [](tarvo::KService& s, const std::string& key, Json::Value& reply,
                          std::error_code& ec) { s.command(key, Json::Value(), reply, ec, 5s); };
  // An unscripted get is answered without its key and stays unresolved, while an unscripted set or
  // command succeeds. A set result must be an integer: -16 becomes the code, but the text "0" and
  // the real 0.5 are unresolved. In the raw replies {id} takes the id of the request, since a
  // reply with a wrong id would end in a time-out instead.
  const Case cases[] = {
      {"get value", get, "g", Script::value(parseJson("[1, 2]")), {}, "[1, 2]"},
      {"get unscripted", get, "g", std::nullopt, ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"get missing key", get, "g", Script::missingKey(), ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"get kind not an object", get, "g", Script::raw("{\"g\":5,\"id\":{id}}\r"),
       ApiErrorCode::responseUnresolved, R"("untouched")"},
      {"set -16", set, "s", Script::value(-16), code(-16), R"("untouched")"},
      {"set 0", set, "s", Script::value(0), {}, R"("untouched")"},
      {"set unscripted", set, "s", std::nullopt, {}, R"("untouched")"},
      {"set empty", set, "s", Script::missingKey(), ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"set text result", set, "s", Script::value("0"), ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"set real result", set, "s", Script::value(0.5), ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"command value",
       command,
       "c",
       Script::value(parseJson(R"({"error": 0})")),
       {},
       R"({"error": 0})"},
      {"command unscripted", command, "c", std::nullopt, {}, "0"},
      {"command missing name", command, "c", Script::missingKey(), ApiErrorCode::responseUnresolved,
       R"("untouched")"},
      {"command kind an array", command, "c", Script::raw("{\"c\":[0],\"id\":{id}}\r"),
       ApiErrorCode::responseUnresolved, R"("untouched")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh key for each row keeps a script of an earlier row from answering a later one.
    const std::string key = "key" + std::to_string(n++);
    if (c.script) fake_.script(c.kind, key, *c.script);
    Json::Value reply = "untouched";
    // Starts as an error, so a request that succeeds has to clear the code and cannot just leave
    // it alone.
    std::error_code ec = ApiErrorCode::uninitialized;
    c.request(*service_, key, reply, ec);
    // Success is tested by value, because comparing error codes for equality would also compare
    // their categories.
    if (c.expected) {
      EXPECT_EQ(ec, c.expected) << ec.message();
    } else {
      EXPECT_FALSE(ec) << ec.message();
    }
    EXPECT_EQ(reply, parseJson(c.expectedReply));
  }
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

TEST_F(SdkServiceRequestTest, SetResultIsReturnedByTheRawForm) {
  fake_.script("s", "speed", Script::value(-16));
  std::error_code ec;
  // _set hands the controller's number back and leaves `ec` clear, where set turns the same -16
  // into an error code.
  EXPECT_EQ(service_->_set("speed", 0.5, ec), -16);
  EXPECT_FALSE(ec);
}

TEST_F(SdkServiceRequestTest, AnUnansweredRequestTimesOut) {
  // Replaces the fixture's 5s until the end of the test, when the fixture's waits come back.
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("g", "quiet", Script::silent());
  Json::Value reply;
  std::error_code ec;
  const auto begin = std::chrono::steady_clock::now();
  service_->get("quiet", reply, ec);
  EXPECT_EQ(ec, ApiErrorCode::timeout);
  // 10ms below the configured wait, as slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 190ms);

  // A reply that comes after its request gave up is dropped and leaves the next request alone.
  fake_.script("c", "slow", Script::silent());
  // The command's own 100ms applies here, not the request wait of 200ms.
  service_->command("slow", Json::Value(), reply, ec, 100ms);
  EXPECT_EQ(ec, ApiErrorCode::timeout);
  const auto late = fake_.waitForRequest("slow", 5s);
  ASSERT_TRUE(late);
  // Answers the abandoned request under its own id with the value 2. The next command expects 1,
  // so a stale reply that got through would show.
  fake_.sendRaw("{\"c\": {\"slow\": 2}, \"id\": " + std::to_string(late->id.asUInt64()) + "}\r");
  settle();
  EXPECT_EQ(service_->pendingRequests(), 0u);
  fake_.script("c", "slow", Script::value(1));
  service_->command("slow", Json::Value(), reply, ec, 5s);
  EXPECT_FALSE(ec);
  EXPECT_EQ(reply, 1);
}

// Every wait a form could block on is longer than the test's time-out.
TEST_F(SdkServiceRequestTest, EveryFormFailsAtOnceWithoutALink) {
  // Ten minutes make a form that waits before it looks at the link run into the test's time-out
  // instead of passing slowly.
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::request, 10min));
  service_->stop();
  ASSERT_FALSE(service_->isConnected());
  struct Case {
    const char* name;
    std::function<void(tarvo::KService&, std::error_code&)> request;
  };
  // Covers the forms that wait for a reply as well as those that return after sending. `_set` must
  // also return 0, since there is no result to pass on.
  const Case cases[] = {
      {"get",
       [](auto& s, auto& ec) {
         Json::Value r;
         s.get("k", r, ec);
       }},
      {"get keys",
       [](auto& s, auto& ec) {
         Json::Value r;
         s.get({"k"}, {Json::Value()}, r, ec);
       }},
      {"set", [](auto& s, auto& ec) { s.set("k", 1, ec); }},
      {"_set", [](auto& s, auto& ec) { EXPECT_EQ(s._set("k", 1, ec), 0); }},
      {"command",
       [](auto& s, auto& ec) {
         Json::Value r;
         s.command("k", {}, r, ec, 10min);
       }},
      {"payload",
       [](auto& s, auto& ec) {
         Json::Value r;
         s.command({}, r, false, ec, 10min);
       }},
      {"payload async",
       [](auto& s, auto& ec) {
         Json::Value r;
         s.command({}, r, true, ec, 10min);
       }},
      {"callback",
       [](auto& s, auto& ec) {
         s.command(
             "k", {}, [](const Json::Value&) {}, ec);
       }},
      {"text id", [](auto& s, auto& ec) { s.command(Json::Value(), "id#1", ec); }},
      {"watch", [](auto& s, auto& ec) { s.watch("topic", true, ec); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    c.request(*service_, ec);
    EXPECT_EQ(ec, ApiErrorCode::networkConnection);
  }
  // A form that enters its request in the table before it notices the missing link has to take it
  // out again.
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

TEST_F(SdkServiceRequestTest, AWaitingRequestEndsWhenTheLinkDrops) {
  fake_.script("c", "hang", Script::silent());
  // The request blocks its thread for up to 10 minutes, so the test thread is kept free to drop
  // the link.
  auto waiting = std::async(std::launch::async, [&] {
    Json::Value reply;
    std::error_code ec;
    service_->command("hang", Json::Value(), reply, ec, 10min);  // past the test's time-out
    return ec;
  });
  // Dropping earlier could hit the link before the request is out, and the call would then fail
  // for lack of a link.
  ASSERT_TRUE(fake_.waitForRequest("hang", 5s));
  fake_.dropLinks();
  // A lost link ends the wait with the same code as a real time-out.
  EXPECT_EQ(waiting.get(), ApiErrorCode::timeout);
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

TEST_F(SdkServiceRequestTest, AnAsynchronousCallbackRunsOnceWithTheWholeReply) {
  Recorder<Json::Value> replies;
  fake_.script("c", "fast", Script::value(7));
  std::error_code ec;
  service_->command(
      "fast", Json::Value(), [&](const Json::Value& m) { replies.add(m); }, ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(replies.waitForSize(1));
  const Json::Value reply = replies.values()[0];
  // The callback gets the message with its kind and key, not just the 7 that a blocking command
  // would return.
  EXPECT_EQ(reply["c"]["fast"], 7);
  // The recorder fires inside the callback, so this may run before the callback has returned. The
  // entry must therefore leave the table before the callback is called.
  EXPECT_EQ(service_->pendingRequests(), 0u);

  // The id is no longer in the table, so the repeated reply finds no callback to run.
  fake_.sendRaw(tarvo::internal::toFrame(reply));  // the same reply again
  settle();
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(SdkServiceRequestTest, RepliesNobodyWaitsForAreNotKept) {
  std::error_code ec;
  fake_.script("w", "topic", Script::value(true));
  service_->watch("topic", true, ec);
  ASSERT_FALSE(ec);
  Json::Value id;
  // With `true` the call does not wait for the answer: `id` receives the number of the request
  // instead of a reply.
  service_->command(parseJson(R"({"async": 1})"), id, true, ec, 5s);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(id.isUInt64());
  // An empty callback must not be called when the reply comes, nor keep an entry in the table.
  service_->command("noop", Json::Value(), tarvo::KService::MessageCallback(), ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(fake_.waitForRequest("noop", 5s));
  // The sentinel comes behind the three replies, so they have been handled when the table is
  // checked. It is a notification and adds nothing to the request log.
  settle();
  EXPECT_EQ(fake_.requests().size(), 3u);
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

// Callbacks run on the I/O thread, which is also the one that reads replies. A blocking get made
// there holds up its own answer and can end in nothing but a time-out.
TEST_F(SdkServiceRequestTest, ARequestFromACallbackTimesOutWithoutHarm) {
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("g", "sys.info", Script::value(3));
  Recorder<std::error_code> results;
  const auto request = [&] {
    Json::Value reply;
    std::error_code ec;
    service_->get("sys.info", reply, ec);
    results.add(ec);
  };
  service_->setNotificationCallback([&](const Json::Value&) { request(); });
  fake_.notify("topic", 1);
  ASSERT_TRUE(results.waitForSize(1));
  EXPECT_EQ(results.values()[0], ApiErrorCode::timeout) << "its reply waits behind the callback";
  // Removes the callback, so that the second request runs on the test thread and the I/O thread is
  // free to deliver its reply.
  service_->setNotificationCallback(nullptr);
  request();
  // Entry 0 came from inside the callback, entry 1 from the call just above.
  EXPECT_FALSE(results.values()[1]);
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

TEST_F(SdkServiceRequestTest, ConcurrentRequestsEachGetTheirOwnReply) {
  fake_.script("g", "echo", Script::compute([](const Json::Value& params) { return params; }));
  constexpr int kThreads = 8, kRequests = 50;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [this, t] {
      int matched = 0;
      for (int i = 0; i < kRequests; ++i) {
        Json::Value reply;
        std::error_code ec;
        // t * 1000 + i is unique because i stays below 1000: thread 3 sends 3007 as its request 7.
        // A reply handed to the wrong thread therefore cannot match.
        service_->get("echo", Json::Value(t * 1000 + i), reply, ec);
        matched += !ec && reply == t * 1000 + i;
      }
      return matched;
    }));
  }
  // get() waits for the worker, so no request is still running when the table is checked below.
  for (auto& worker : workers) EXPECT_EQ(worker.get(), kRequests);
  EXPECT_EQ(service_->pendingRequests(), 0u);
}

// Keys that stand in JSON text as they are, and keys that need an escape, with parameters of
// each kind: every request leaves as the writer would write its message.
TEST_F(SdkServiceRequestTest, NamedRequestsLeaveAsTheirMessagesWouldBeWritten) {
  const std::string keys[] = {"plain.key", "quo\"te", "caf\xc3\xa9"};
  const Json::Value params[] = {Json::Value(), Json::Value(-7), Json::Value(0.5),
                                parseJson(R"({"t": [true]})")};
  for (const char* kind : {"g", "s", "c"}) {
    for (const std::string& key : keys) {
      fake_.script(kind, key, Script::value(0));
      for (const Json::Value& param : params) {
        SCOPED_TRACE(std::string(kind) + " " + key + " " + param.toStyledString());
        Json::Value reply;
        std::error_code ec;
        // Wrapped in std::string because == on two char pointers would compare addresses and not
        // text.
        if (kind == std::string("g")) {
          service_->get(key, param, reply, ec);
        } else if (kind == std::string("s")) {
          service_->_set(key, param, ec);
        } else {
          service_->command(key, param, reply, ec, 5s);
        }
        ASSERT_FALSE(ec) << ec.message();
        // The call above has returned with its answer, so its request is already logged, and it is
        // the latest one.
        const LoggedRequest request = fake_.requests().back();
        Json::Value message;
        message[kind][key] = param;
        message["id"] = request.id;
        // The logged text lacks the closing "\r" that toFrame adds. Json::Value keeps its members
        // sorted by name, so "id" comes after "c" and "g" but before "s", and a request built by
        // hand has to follow that order too.
        EXPECT_EQ(request.raw + "\r", tarvo::internal::toFrame(message));
      }
    }
  }
}

TEST_F(SdkServiceRequestTest, RequestsCarryRisingIdsAndTheirPayloads) {
  std::error_code ec;
  // A text id is chosen by the caller and must go out unchanged, while watch and set number their
  // requests themselves.
  service_->command(parseJson(R"({"move.append": {"p": 1}})"), "cmd#4", ec);
  service_->watch("move.last_error_with_setting", false, ec);
  service_->set("move.default_speed", 0.25, ec);
  // The three requests leave in order on one link, so once the last is logged the other two are as
  // well.
  ASSERT_TRUE(fake_.waitForRequest("move.default_speed", 5s));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, "c");
  EXPECT_EQ(requests[0].id, "cmd#4");
  // `params` is the whole payload under "c", here sent exactly as the caller wrote it.
  EXPECT_EQ(requests[0].params, parseJson(R"({"move.append": {"p": 1}})"));
  EXPECT_EQ(requests[1].raw, R"({"id":)" + std::to_string(requests[1].id.asUInt64()) +
                                 R"(,"w":{"move.last_error_with_setting":false}})");
  EXPECT_EQ(requests[2].params["move.default_speed"], 0.25);
  // Compared with the watch before it, because the first request has a text id and no number.
  EXPECT_GT(requests[2].id.asUInt64(), requests[1].id.asUInt64());
}

}  // namespace
