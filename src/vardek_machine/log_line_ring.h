// The queue of the node's log lines between the threads that log and the logger's one writer
// thread: a ring of fixed places, taken and handed over without a lock and without a wait, so a
// line of the real-time loop never waits for the writer or for another thread that logs.
//
// A line first takes a place (Admit), in the order of the queue, then is copied into it and
// handed over (Post). DEBUG and INFO lines are admitted while fewer than `capacity - reserve`
// places are in use, WARN and ERROR lines while fewer than `capacity` are, but a thread holds at
// most `source_share` places of the reserve at once: one thread that floods WARN or ERROR lines
// leaves the rest of the reserve to the lines of the others. A line that is refused is counted.
//
// The writer takes the lines in their order, each once it is posted (Take), which frees its
// place. A line that is admitted but not yet posted holds back the lines behind it, never those
// before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>

namespace vardek::detail {

class LineRing {
 public:
  // What the writer needs of a line.
  struct Line {
    spdlog::level::level_enum level = spdlog::level::info;
    spdlog::source_loc source;
    spdlog::log_clock::time_point time;
    std::size_t thread_id = 0;
    std::string text;
    bool withdrawn = false;  // a place that holds no line
    // The account of the thread whose line holds a place of the reserve.
    std::shared_ptr<std::atomic<std::size_t>> reserve_account;
  };

  // A place's number in the order of the queue.
  using Place = std::uint64_t;

  // The storage of a longer text is given back when its place is taken again.
  static constexpr std::size_t kKeptTextBytes = 4096;

  LineRing(std::size_t capacity, std::size_t reserve, std::size_t source_share);
  LineRing(const LineRing&) = delete;
  LineRing& operator=(const LineRing&) = delete;

  // Any thread: a place for a line of `level`, or std::nullopt when the line is refused.
  std::optional<Place> Admit(spdlog::level::level_enum level);
  // Any thread: copies `msg` into the admitted place and hands it to the writer. A text that
  // cannot be copied leaves the place withdrawn.
  void Post(Place place, const spdlog::details::log_msg& msg) noexcept;

  // Writer thread: moves the next line in order into `line` once it is posted and frees its
  // place, which keeps the storage of the text `line` held; false while that line is not posted.
  bool Take(Line& line);
  // Whether Take would find a line.
  bool NextPosted() const;

  // Places released so far: the lines the writer took.
  std::uint64_t Released() const { return released_.load(std::memory_order_acquire); }
  std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
  // Just past the last place posted so far: the writer reaches it once it has every line posted
  // before the call.
  std::uint64_t PostedEnd() const { return posted_end_.load(std::memory_order_acquire); }
  // The same for a signal handler (async-signal-safe): not past a place that the interrupted
  // thread holds unposted, whose line never comes.
  std::uint64_t PostedEndBeforeOwnPlace() const;

 private:
  struct Slot {
    std::atomic<std::uint64_t> posted{0};  // place + 1 once the line of that place is posted
    Line line;
  };

  void Publish(Place place) noexcept;

  const std::uint64_t capacity_;
  const std::uint64_t reserve_;
  const std::uint64_t source_share_;
  std::vector<Slot> slots_;

  alignas(64) std::atomic<std::uint64_t> admitted_{0};  // places handed out, ever
  alignas(64) std::atomic<std::uint64_t> released_{0};
  alignas(64) std::atomic<std::uint64_t> posted_end_{0};
  std::atomic<std::uint64_t> refused_{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a signal handler reads them");
};

}  // namespace vardek::detail
