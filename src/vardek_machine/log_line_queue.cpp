#include "vardek_machine/log_line_queue.h"

#include <chrono>
#include <utility>

#include <spdlog/details/thread_pool.h>

namespace vardek::detail {

namespace {

constexpr auto kFlushLimit = std::chrono::seconds(10);

}  // namespace

LineQueue::LineQueue(const std::shared_ptr<spdlog::details::thread_pool>& pool,
                     std::shared_ptr<LineWriter> writer)
    : pool_(pool),
      writer_(std::move(writer)),
      // Admission keeps the queue from filling: a post never waits for room.
      backend_(std::make_shared<spdlog::async_logger>(kLoggerName, writer_, pool,
                                                      spdlog::async_overflow_policy::block)) {}

void LineQueue::log(const spdlog::details::log_msg& msg) {
  const std::shared_ptr<spdlog::details::thread_pool> pool = pool_.lock();
  if (!pool || !writer_->Admit(msg.level)) return;
  try {
    pool->post_log(std::shared_ptr<spdlog::async_logger>(backend_), msg,
                   spdlog::async_overflow_policy::block);
  } catch (...) {
    writer_->Withdraw();
    throw;
  }
  if (msg.level >= spdlog::level::err) writer_->Wake();
}

void LineQueue::flush() { writer_->AwaitWritten(kFlushLimit); }

void LineQueue::set_pattern(const std::string& pattern) { writer_->set_pattern(pattern); }

void LineQueue::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  writer_->set_formatter(std::move(formatter));
}

}  // namespace vardek::detail
