// The controller log query against the fake arm's log: the request built from the count and
// the levels, replies of every shape and the fake's filtering.
#include <gmock/gmock.h>

#include <set>

#include "json_test_util.h"
#include "utilities_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::LogInfo;
using ::testing::IsEmpty;

using SdkControllerLogTest = UtilitiesTest;

// Queries the controller log and checks both directions: how the count and the levels become
// request parameters, and how the reply becomes entries and a code. Entries are reduced to this
// comparable form, so that a whole result is checked at once, order included. Some tests script
// the reply to give it a chosen shape or withhold it; the last one lets the fake arm answer from
// entries added to its own log.
struct EntryText {
  int code;
  std::string time, content, repair;
  bool operator==(const EntryText& other) const {
    return code == other.code && time == other.time && content == other.content &&
           repair == other.repair;
  }
};

// GoogleTest finds this operator when it reports a mismatch and prints readable entries instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const EntryText& entry) {
  return out << entry.code << "|" << entry.time << "|" << entry.content << "|" << entry.repair;
}

// Keeps the order in which the query returned the entries, so comparing the results also checks
// the sorting.
std::vector<EntryText> texts(const std::vector<LogInfo>& entries) {
  std::vector<EntryText> result;
  for (const LogInfo& entry : entries) {
    result.push_back({entry.errCode, entry.time, entry.content, entry.repair});
  }
  return result;
}

TEST_F(SdkControllerLogTest, CountIsKeptInOneToTen) {
  // Counts outside the range are moved to its nearest end without an error: 0 asks for 1 entry, 11
  // and 1000 ask for 10.
  const struct {
    unsigned int count;
    unsigned int limit;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {10, 10}, {11, 10}, {1000, 10}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.count);
    // Starting from a code that is set shows that a successful call clears it.
    std::error_code ec = code(1);
    robot_->queryControllerLog(row.count, {LogInfo::error}, ec);
    EXPECT_FALSE(ec) << ec.message();
    const Json::Value params = sent("user_log.query");
    // JsonCpp holds signed and unsigned integers as different kinds that never compare equal,
    // hence the cast to int.
    EXPECT_EQ(params["limit"], static_cast<int>(row.limit));
    EXPECT_EQ(params["offset"], 0);
    EXPECT_EQ(params["order"], "time DESC");
  }
}

TEST_F(SdkControllerLogTest, LevelsAreSentInAscendingOrder) {
  // The set sorts by enumeration value, so the order in which a caller lists the levels has no
  // effect. An unknown level, here 7, is dropped without an error, and an empty set is still sent,
  // as an empty list.
  const struct {
    std::set<LogInfo::Level> levels;
    const char* names;
  } cases[] = {
      {{LogInfo::error, LogInfo::info}, R"(["info", "error"])"},
      {{LogInfo::warning, LogInfo::error, LogInfo::info}, R"(["info", "warning", "error"])"},
      {{}, "[]"},
      {{static_cast<LogInfo::Level>(7), LogInfo::warning}, R"(["warning"])"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.names);
    std::error_code ec;
    robot_->queryControllerLog(5, row.levels, ec);
    EXPECT_EQ(sent("user_log.query")["filter"],
              parseJson(std::string(R"({"level": )") + row.names + "}"));
  }
}

TEST_F(SdkControllerLogTest, ReplyShapes) {
  // An object reply succeeds whatever it holds: without a usable "logs" array there are simply no
  // entries. A reply that is not an object gives -260. Within an entry, a member that is missing
  // or of the wrong kind becomes 0 or an empty text, so an err_code of 1.5 reads as 0, and the
  // bare 5 still yields a blank entry.
  const struct {
    const char* reply;
    std::vector<EntryText> entries;
    int code;
  } cases[] = {
      {R"({"data": {"logs": []}})", {}, 0},
      {R"({"data": {"logs": [{"content": "only"}]}})", {{0, "", "only", ""}}, 0},
      {R"({"data": {"logs": [{"err_code": -3, "time": "t", "content": "c", "repair": "r"}]}})",
       {{-3, "t", "c", "r"}},
       0},
      {R"({"data": {"logs": [5, {"err_code": "x", "time": 3, "content": "c", "repair": null}]}})",
       {{0, "", "", ""}, {0, "", "c", ""}},
       0},
      {R"({"data": {"logs": [{"err_code": 1.5, "content": ["c"]}]}})", {{0, "", "", ""}}, 0},
      {R"({"data": {"logs": {}}})", {}, 0},
      {R"({"data": 3})", {}, 0},
      {"{}", {}, 0},
      {"7", {}, -260},
      {R"("logs")", {}, -260},
      {"[]", {}, -260},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "user_log.query", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_EQ(texts(robot_->queryControllerLog(3, {LogInfo::info}, ec)), row.entries);
    EXPECT_TRUE(hasCode(ec, row.code));
  }
}

// A failed request keeps the transport's code.
TEST_F(SdkControllerLogTest, TransportFailures) {
  fake_.script("c", "user_log.query", Script::missingKey());
  std::error_code ec;
  EXPECT_THAT(robot_->queryControllerLog(3, {LogInfo::info}, ec), IsEmpty());
  EXPECT_EQ(ec, code(257));

  // Shortens the wait for the silent reply below, which ends in 263 where the reply without its
  // key gave 257.
  ScopedLinkTimeouts shortWait(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("c", "user_log.query", Script::silent());
  EXPECT_THAT(robot_->queryControllerLog(3, {LogInfo::info}, ec), IsEmpty());
  EXPECT_EQ(ec, code(263));
}

TEST_F(SdkControllerLogTest, NewestEntriesOfTheFakesLog) {
  arm_.addLogEntry({-10, "error", "08:00", "first error", "check A"});
  arm_.addLogEntry({0, "info", "08:01", "started", ""});
  arm_.addLogEntry({-20, "warning", "08:02", "hot", "cool down"});
  arm_.addLogEntry({-30, "error", "08:03", "second error", "check B"});
  arm_.addLogEntry({0, "info", "08:04", "idle", ""});
  std::error_code ec;
  // Two errors are stored and the limit is 1, so only the newer one, from 08:03, comes back.
  EXPECT_EQ(texts(robot_->queryControllerLog(1, {LogInfo::error}, ec)),
            (std::vector<EntryText>{{-30, "08:03", "second error", "check B"}}));
  EXPECT_FALSE(ec) << ec.message();
  // Three entries match the two levels, and they come newest first: 08:04, 08:02, 08:01. The
  // errors between them are filtered out.
  EXPECT_EQ(texts(robot_->queryControllerLog(3, {LogInfo::info, LogInfo::warning}, ec)),
            (std::vector<EntryText>{{0, "08:04", "idle", ""},
                                    {-20, "08:02", "hot", "cool down"},
                                    {0, "08:01", "started", ""}}));
  arm_.clearLog();
  // An empty log is a success. Failed requests return no entries either, so only the code tells
  // the two apart.
  EXPECT_THAT(robot_->queryControllerLog(10, {LogInfo::error}, ec), IsEmpty());
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
