/*
 * Feeds bytes to the KW sensor through a pseudo-terminal and checks which of them become samples.
 * The tests start the sensor in request or stream mode, expect its command, write frames from the
 * device side and poll with GetInfo. A frame has 28 bytes: a header that differs between the
 * modes, six floats and a terminator. In request mode a poll needs one good answer; in stream mode
 * a reader looks for frames on its own and queues the samples for the poller. Both refuse values
 * that are not finite, before or after scaling.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kw_sensor_fixture.h"

namespace force_sensor_test {
namespace {

using namespace std::chrono_literals;
using test_support::EncodeFrame;
using test_support::kAnswerHeader;
using test_support::kStreamHeader;

// Values whose bytes hold none of the header and terminator bytes, so that no frame can be
// found across them by accident.
const RawValues kFirst{1, 2, 3, 4, 5, 6};
const RawValues kSecond{-1, -2, -3, -4, -5, -6};
// Sent last in the stream tests: once it arrives, everything written before it has been dealt
// with.
const RawValues kSentinel{7, 8, 9, 10, 11, 12};
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();  // overflows once scaled

// Takes head by value and extends that copy, so the shared constants stay unchanged.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Takes the bytes from begin up to, but not including, end. Both have to lie within the input;
// nothing checks them.
Bytes Slice(const Bytes& bytes, size_t begin, size_t end) {
  return Bytes(bytes.begin() + begin, bytes.begin() + end);
}

const Bytes kAnswer = EncodeFrame(kAnswerHeader, kFirst);
const Bytes kStreamed = EncodeFrame(kStreamHeader, kFirst);
const Bytes kGarbage{0x00, 0x49, 0x11, 0xAA, 0x48, 0x0D, 0x0A};

struct RequestCase {
  std::string name;
  std::vector<Bytes> writes;  // written one after another with a pause between them
  bool decodes;               // into kFirst
};

class RequestFraming : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestFraming, DecodesOnlyAWholeAnswer) {
  const RequestCase& c = GetParam();
  KwSensorOnPty pty;
  // A poll that fails waits for its whole time-out, a poll that succeeds ends at its frame.
  pty.StartAndExpectCommand(false, c.decodes ? kRequestTimeout : 0.3);
  // Writes from a second thread because GetInfo blocks this one. The pauses let the poll meet the
  // pieces one at a time.
  std::thread sensor_side([&] {
    for (const Bytes& bytes : c.writes) {
      pty.port.Write(bytes);
      std::this_thread::sleep_for(20ms);
    }
  });
  ForceSensorBase::Info info;
  const bool decoded = pty.sensor->GetInfo(info);
  // Joined ahead of the ASSERT, which returns from the test when it fails; destroying a thread
  // that is still joinable would end the whole program.
  sensor_side.join();

  ASSERT_EQ(decoded, c.decodes);
  if (decoded) {
    EXPECT_TRUE(info.cat_info.valid);
    EXPECT_EQ(Wrench(info), Scaled(kFirst));
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The stamp counts seconds of the system clock since the epoch. The wide tolerance leaves room
    // for a slow test machine.
    EXPECT_NEAR(info.time_stamp, now, 5.0);
  } else {
    EXPECT_FALSE(info.cat_info.valid);  // a refused answer leaves the sample alone
  }
}

// In "split_header" the first write ends with the frame's first byte and the second begins with
// its second, so the header has to be recognized across two reads. "several_writes" cuts the frame
// into 5, 8, 14 and 1 bytes. Garbage ahead of an answer is skipped, but a wrong terminator is
// final: in "wrong_terminator_then_whole" the good answer right behind it does not rescue the
// poll. One bad float refuses the whole frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestFraming,
    testing::Values(
        RequestCase{"whole", {kAnswer}, true},
        RequestCase{"leading_garbage", {Concat(kGarbage, kAnswer)}, true},
        RequestCase{"split_header", {{0x13, 0x49}, Slice(kAnswer, 1, 28)}, true},
        RequestCase{"several_writes",
                    {Slice(kAnswer, 0, 5), Slice(kAnswer, 5, 13), Slice(kAnswer, 13, 27),
                     Slice(kAnswer, 27, 28)},
                    true},
        RequestCase{"wrong_terminator", {EncodeFrame(kAnswerHeader, kFirst, {0x0A, 0x0D})}, false},
        RequestCase{"wrong_terminator_then_whole",
                    {Concat(EncodeFrame(kAnswerHeader, kFirst, {0x0D, 0x0D}), kAnswer)},
                    false},
        RequestCase{"short_by_the_deadline", {Slice(kAnswer, 0, 20)}, false},
        RequestCase{"streamed_frame", {kStreamed}, false},
        RequestCase{"nan", {EncodeFrame(kAnswerHeader, {1, 2, kNan, 4, 5, 6})}, false},
        RequestCase{"inf", {EncodeFrame(kAnswerHeader, {1, 2, 3, 4, 5, -kInf})}, false},
        RequestCase{
            "overflow_when_scaled", {EncodeFrame(kAnswerHeader, {kMax, 2, 3, 4, 5, 6})}, false}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(RequestFraming, ScalesInSinglePrecision) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(false);
  pty.port.Write(EncodeFrame(kAnswerHeader, {1.0f, -2.5f, 1.0f, -2.5f, 1.0f, -2.5f}));
  ForceSensorBase::Info info;
  ASSERT_TRUE(pty.sensor->GetInfo(info));
  // Products in double precision would be 9.81 and -24.525.
  const double expected[] = {9.8100004196167, -24.5250015258789};
  const std::vector<double> wrench = Wrench(info);
  ASSERT_EQ(wrench.size(), 6u);
  for (size_t i = 0; i < wrench.size(); ++i) EXPECT_NEAR(wrench[i], expected[i % 2], 1e-12) << i;
}

// Takes samples until the sentinel arrives or none comes in time.
std::vector<std::vector<double>> SamplesUpToSentinel(ForceSensorKW& sensor) {
  std::vector<std::vector<double>> samples;
  ForceSensorBase::Info info;
  // At most four polls, more than the two samples a case expects, so a surplus one shows up in the
  // comparison. A failed poll ends the loop early.
  for (int i = 0; i < 4 && sensor.GetInfo(info); ++i) {
    samples.push_back(Wrench(info));
    if (samples.back() == Scaled(kSentinel)) break;
  }
  return samples;
}

struct StreamCase {
  std::string name;
  Bytes bytes;                     // followed by a sentinel frame
  // At most one frame in the cases below: a slow poller gets only the two newest samples, and the
  // sentinel takes one of those places.
  std::vector<RawValues> decoded;  // before the sentinel
};

class StreamFraming : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamFraming, DecodesEveryWholeStreamedFrame) {
  const StreamCase& c = GetParam();
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  pty.port.Write(Concat(c.bytes, EncodeFrame(kStreamHeader, kSentinel)));

  std::vector<std::vector<double>> expected;
  for (const RawValues& raw : c.decoded) expected.push_back(Scaled(raw));
  // The sentinel is expected even when the case decodes nothing, which shows that the reader finds
  // the next frame after bytes it has rejected.
  expected.push_back(Scaled(kSentinel));
  EXPECT_EQ(SamplesUpToSentinel(*pty.sensor), expected);
}

// "lost_byte_then_whole" leaves out byte 10, so 27 bytes are followed by a good frame. Skipping a
// full 28 bytes after the failed match would swallow the first byte of kSecond; the case passes
// only if the search resumes inside the broken frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, StreamFraming,
    testing::Values(
        StreamCase{"whole", kStreamed, {kFirst}},
        StreamCase{"leading_garbage", Concat(kGarbage, kStreamed), {kFirst}},
        StreamCase{"lost_byte_then_whole",
                   Concat(Concat(Slice(kStreamed, 0, 10), Slice(kStreamed, 11, 28)),
                          EncodeFrame(kStreamHeader, kSecond)),
                   {kSecond}},
        StreamCase{"answer_frame", kAnswer, {}},
        StreamCase{"wrong_terminator", EncodeFrame(kStreamHeader, kFirst, {0x0D, 0x0D}), {}},
        StreamCase{"nan", EncodeFrame(kStreamHeader, {kNan, 2, 3, 4, 5, 6}), {}},
        StreamCase{"inf", EncodeFrame(kStreamHeader, {1, 2, 3, kInf, 5, 6}), {}},
        StreamCase{"overflow_when_scaled", EncodeFrame(kStreamHeader, {1, 2, 3, 4, 5, -kMax}), {}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(StreamFraming, TorquesComeFromTheirOffsetsWhereverTheFrameSitsInTheRing) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  // Padding of 0 to 27 bytes moves the start of the frame from turn to turn. The sample is taken
  // before the next write, so none is pushed out of the queue.
  for (size_t shift = 0; shift < 28; ++shift) {
    SCOPED_TRACE(shift);
    // Alternating values make a sample left over from the previous turn fail the comparison.
    const RawValues& raw = shift % 2 == 0 ? kFirst : kSecond;
    pty.port.Write(Concat(Bytes(shift, 0x00), EncodeFrame(kStreamHeader, raw)));
    ForceSensorBase::Info info;
    ASSERT_TRUE(pty.sensor->GetInfo(info));
    EXPECT_EQ(Wrench(info), Scaled(raw));
  }
}

TEST(StreamFraming, ASlowPollerSeesTheTwoNewestSamples) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  Bytes burst;
  // The first force value numbers the frames from 1 to 5, which shows below which of them were
  // dropped.
  for (float n = 1; n <= 5; ++n)
    burst = Concat(burst, EncodeFrame(kStreamHeader, {n, 0, 0, 0, 0, 0}));
  pty.port.Write(burst);
  ASSERT_TRUE(pty.port.WaitUntilRead());
  // The reader takes this byte, which starts no frame, only once it has queued the fifth frame.
  pty.port.Write({0x00});
  ASSERT_TRUE(pty.port.WaitUntilRead());

  ForceSensorBase::Info info;
  // Of the five, 1 to 3 are gone and the rest come out oldest first.
  for (const float n : {4.0f, 5.0f}) {
    ASSERT_TRUE(pty.sensor->GetInfo(info));
    EXPECT_EQ(Wrench(info), Scaled({n, 0, 0, 0, 0, 0}));
  }
  // Both samples have been taken and nothing more is sent, so this poll runs out of time; the last
  // sample is not handed out twice.
  EXPECT_FALSE(pty.sensor->GetInfo(info));
}

}  // namespace
}  // namespace force_sensor_test
