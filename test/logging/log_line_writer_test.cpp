// The log writer on a ring of its own, in this process.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "vardek_machine/log_line_ring.h"
#include "vardek_machine/log_line_writer.h"

namespace {

using vardek::detail::LineRing;
using vardek::detail::LineWriter;

class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int Lines() const { return lines_.load(); }
  int Flushes() const { return flushes_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override { ++lines_; }
  void flush_() override { ++flushes_; }

 private:
  std::atomic<int> lines_{0};
  std::atomic<int> flushes_{0};
};

spdlog::details::log_msg Message(const char* text) {
  return spdlog::details::log_msg(spdlog::source_loc{}, "test", spdlog::level::info, text);
}

// A line admitted but not yet handed over (its thread stopped in between) holds back no line
// queued before it: the drain ends once the line before it is written and flushed.
TEST(LineWriter, ALineInFlightHoldsBackNoLineBeforeIt) {
  const auto ring = std::make_shared<LineRing>(16, 4, 2);
  LineWriter writer(ring, [](std::size_t) { return std::string(); });
  const auto sink = std::make_shared<CountingSink>();
  writer.AddSink(sink);
  sigset_t none;
  sigemptyset(&none);
  writer.Start(none);

  const auto posted = ring->Admit(spdlog::level::info);
  const auto in_flight = ring->Admit(spdlog::level::info);
  ASSERT_TRUE(posted && in_flight);
  ring->Post(*posted, Message("posted"));
  writer.Posted(spdlog::level::info);
  EXPECT_TRUE(writer.AwaitWritten(std::chrono::seconds(10)));
  EXPECT_EQ(sink->Lines(), 1);
  EXPECT_GE(sink->Flushes(), 1);

  ring->Post(*in_flight, Message("in flight"));
}

}  // namespace
