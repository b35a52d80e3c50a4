// A DDS-native peer, on types idlc generates from the public layouts, against a stand-in of
// the driver node in another process; and where the transport's participants sit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "dds_test_support.h"
#include "participant.h"
#include "ros_reference_types.h"

namespace {

using namespace std::chrono_literals;

// An entity of the native peer, deleted at scope end.
class Entity {
 public:
  // Takes ownership of the handle. DDS reports a failed create as a negative handle; throwing here
  // means the destructor does not run, so no invalid handle is deleted.
  explicit Entity(dds_entity_t handle) : handle_(handle) {
    if (handle_ < 0) throw std::runtime_error(dds_strretcode(handle_));
  }
  ~Entity() { dds_delete(handle_); }
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  operator dds_entity_t() const { return handle_; }

 private:
  dds_entity_t handle_;
};

// Reliable, volatile, keep last 10: what ROS 2 gives topics and services by default.
class ReliableQos {
 public:
  ReliableQos() {
    dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(qos_, DDS_HISTORY_KEEP_LAST, 10);
  }
  ~ReliableQos() { dds_delete_qos(qos_); }
  operator const dds_qos_t*() const { return qos_; }

 private:
  // The initializer runs before the constructor's body, which already sets values on this object.
  dds_qos_t* qos_ = dds_create_qos();
};

// Takes one sample into `sample` within `timeout`, the way a plain DDS application would.
template <typename SampleT>
bool TakeOne(dds_entity_t reader, SampleT& sample, std::chrono::milliseconds timeout,
             const std::function<bool(const SampleT&)>& wanted = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A non-null pointer makes dds_take copy into the caller's sample instead of lending its own
    // memory. Strings and sequences inside it are allocated, and the caller frees them with the
    // type's free function.
    void* samples[1] = {&sample};
    dds_sample_info_t info;
    // Taking removes the sample from the reader, so one that carries no valid data or is not
    // `wanted` is gone for good. `sample` may therefore hold a rejected sample when the result is
    // false.
    if (dds_take(reader, samples, &info, 1, 1) == 1 && info.valid_data &&
        (!wanted || wanted(sample))) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // The condition is tested before the clock, so it gets at least one try, and one more after the
  // last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Tells this side's view alone: the remote end may not have matched yet. `current_count` covers
// present matches, so it falls again when a peer leaves.
bool WriterMatched(dds_entity_t writer) {
  dds_publication_matched_status_t status;
  return dds_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
         status.current_count > 0;
}

bool ReaderMatched(dds_entity_t reader) {
  dds_subscription_matched_status_t status;
  return dds_get_subscription_matched_status(reader, &status) == DDS_RETCODE_OK &&
         status.current_count > 0;
}

// A stand-in of the driver node in a peer process, and a native participant that can call
// its estop service.
class WireCompatibility : public ::testing::Test {
 protected:
  // The order of these members matters. The lease comes first because the peer inherits its domain
  // id and the participant asks for it. Destruction runs backwards: the native entities go, then
  // the future waits for the peer to end, and the domain is given up last.
  dds_test::DomainLease domain_;
  std::future<test_support::ChildResult> node_ = dds_test::StartPeer({"stand-in"});
  Entity participant_{dds_create_participant(domain_.Id(), nullptr, nullptr)};
  ReliableQos qos_;
  Entity request_topic_{dds_create_topic(participant_, &std_srvs_srv_dds__SetBool_Request__desc,
                                         "rq/robot/estop_serviceRequest", nullptr, nullptr)};
  Entity request_writer_{dds_create_writer(participant_, request_topic_, qos_, nullptr)};
  // Client id, sequence number and the flag. The reply has to carry the first two back, and `true`
  // leads to "estop engaged" in the reply and "estop 1" in the peer's output.
  const std_srvs_srv_dds__SetBool_Request_ request_{0xC0FFEE, 1, true};
};

// The reply reader comes before the joint-state reader: discovery announces a participant's
// readers in order, so the first joint state also tells that the node's reply writer has
// matched the reply reader, which a reply must reach within the node's bound.
TEST_F(WireCompatibility, ANativePeerReadsJointStatesAndCallsTheEstopService) {
  Entity reply_topic(dds_create_topic(participant_, &std_srvs_srv_dds__SetBool_Response__desc,
                                      "rr/robot/estop_serviceReply", nullptr, nullptr));
  Entity reply_reader(dds_create_reader(participant_, reply_topic, qos_, nullptr));
  Entity joint_topic(dds_create_topic(participant_, &sensor_msgs_msg_dds__JointState__desc,
                                      "rt/joint_states", nullptr, nullptr));
  Entity joint_reader(dds_create_reader(participant_, joint_topic, qos_, nullptr));
  sensor_msgs_msg_dds__JointState_ state{};
  ASSERT_TRUE(TakeOne(joint_reader, state, 15s));
  // The lengths are asserted, not just expected, because the loop below indexes six elements of
  // each buffer.
  ASSERT_EQ(state.name._length, 6u);
  ASSERT_EQ(state.position._length, 6u);
  ASSERT_EQ(state.velocity._length, 6u);
  EXPECT_EQ(state.effort._length, 0u);
  EXPECT_STREQ(state.header.frame_id, "base_link");
  EXPECT_EQ(state.header.stamp.sec, 1700000000);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(state.name._buffer[i], "joint" + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(state.position._buffer[i], 0.1 * (i + 1));
    EXPECT_DOUBLE_EQ(state.velocity._buffer[i], -0.01 * (i + 1));
  }
  // Frees the strings and sequences inside the sample but not the sample itself, which lives on
  // the stack.
  sensor_msgs_msg_dds__JointState__free(&state, DDS_FREE_CONTENTS);

  // The writer is volatile: a request written before the node's reader has matched would not be
  // delivered later.
  ASSERT_TRUE(
      Eventually([&] { return WriterMatched(request_writer_) && ReaderMatched(reply_reader); }));

  ASSERT_EQ(dds_write(request_writer_, &request_), DDS_RETCODE_OK);
  std_srvs_srv_dds__SetBool_Response_ reply{};
  // Replies to different callers share one topic, so the client id picks out the one meant for
  // this request.
  ASSERT_TRUE(TakeOne<std_srvs_srv_dds__SetBool_Response_>(
      reply_reader, reply, 10s, [](const auto& r) { return r.client_id == 0xC0FFEE; }));
  EXPECT_EQ(reply.sequence_number, 1);
  EXPECT_TRUE(reply.success);
  EXPECT_STREQ(reply.message, "estop engaged");
  std_srvs_srv_dds__SetBool_Response__free(&reply, DDS_FREE_CONTENTS);

  // Blocks until the peer has exited, which it does after one call. Comparing its whole output
  // also shows that the service ran exactly once.
  const test_support::ChildResult result = node_.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "estop 1\n");
}

// A native caller that never reads replies: the node answers, finds no reader of the caller's
// to take the reply within its bound, and drops it with one warning.
TEST_F(WireCompatibility, AReplyNoReaderOfTheCallerTakesIsDroppedWithOneWarning) {
  // No reply reader is created in this test, so the request writer's match is the one thing to
  // wait for.
  ASSERT_TRUE(Eventually([&] { return WriterMatched(request_writer_); }));
  ASSERT_EQ(dds_write(request_writer_, &request_), DDS_RETCODE_OK);
  const test_support::ChildResult result = node_.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "estop 1\n");
  // Both searches give the same position when the tag occurs once, but also when it is absent. The
  // check for the message text below covers a missing warning.
  EXPECT_EQ(result.err.find("[WARN]"), result.err.rfind("[WARN]")) << result.err;
  EXPECT_THAT(result.err, ::testing::HasSubstr("a reply on 'rr/robot/estop_serviceReply' was "
                                               "dropped: its client was not reached within"));
}

void ExpectLoopbackOnly(const std::vector<std::string>& lines) {
  // Without these two checks an empty list would pass, since the loop would have nothing to look
  // at.
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("unicast ")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("interface ")));
  for (const std::string& line : lines) {
    if (line.rfind("multicast ", 0) == 0) {
      EXPECT_EQ(line, "multicast 0");
    } else {
      // The leading space ties the match to the whole address after the keyword.
      EXPECT_THAT(line, ::testing::EndsWith(" 127.0.0.1"));
    }
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final newline yields no empty last line, which ExpectLoopbackOnly would reject as an
  // address.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(Loopback, ParticipantsUseOnly127001UnderTheShippedFileAndWithoutAnyConfiguration) {
  dds_test::DomainLease domain;
  {
    SCOPED_TRACE("the shipped configuration");
    // The test run has to provide the variable; without it this block would test the same case as
    // the next one.
    ASSERT_NE(std::getenv("CYCLONEDDS_URI"), nullptr);
    ros2_compat::dds::Participant participant;
    const dds_test::Locators locators = dds_test::ParticipantLocators(participant.Handle());
    std::vector<std::string> lines;
    for (const auto& address : locators.unicast) lines.push_back("unicast " + address);
    for (const auto& address : locators.interfaces) lines.push_back("interface " + address);
    lines.push_back(std::string("multicast ") + (locators.multicast ? "1" : "0"));
    ExpectLoopbackOnly(lines);
  }
  {
    SCOPED_TRACE("no configuration at all");
    test_support::ChildOptions options;
    // The variable is set in this process, so the case without it runs in a child whose
    // environment lacks it.
    options.environment["CYCLONEDDS_URI"] = std::nullopt;
    const test_support::ChildResult child = dds_test::StartPeer({"locators"}, options).get();
    ASSERT_EQ(child.exit_code, 0) << child.err;
    ExpectLoopbackOnly(Lines(child.out));
  }
}

TEST(Loopback, TheShippedFileIsTheBuiltInConfiguration) {
  std::ifstream file(DDS_CONFIG_FILE);
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  // The text is compared character by character, so even a change of whitespace has to be made in
  // both places.
  EXPECT_EQ(text.str(), ros2_compat::dds::kLoopbackConfig);
}

TEST(Loopback, ADomainIdThatIsNoneIsAClearError) {
  // 233 is one past the highest domain id. "4x" starts with a digit, so a parser that stops at the
  // first other character would wrongly take it for 4.
  for (const char* value : {"233", "-1", "seven", "4x"}) {
    setenv("ROS_DOMAIN_ID", value, 1);
    EXPECT_THROW(ros2_compat::dds::DomainIdFromEnvironment(), std::runtime_error) << value;
  }
  setenv("ROS_DOMAIN_ID", "232", 1);
  EXPECT_EQ(ros2_compat::dds::DomainIdFromEnvironment(), 232u);
  // With the variable unset the domain is 0. Ending unset also keeps the value from reaching later
  // tests in this process.
  unsetenv("ROS_DOMAIN_ID");
  EXPECT_EQ(ros2_compat::dds::DomainIdFromEnvironment(), 0u);
}

}  // namespace
