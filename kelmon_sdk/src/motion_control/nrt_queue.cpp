// The non-real-time command queue: its threads, the queue of commands and the execute info.
#include <algorithm>
#include <exception>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_queue.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

constexpr const char* kMotionTopic = "move.last_error_with_setting";

// Stands in for a missing observer so that callback_ always holds something callable; calling an
// empty std::function would throw.
void noObserver(const internal::NrtQueue::ExecuteInfo&) {}

// The queue whose sender or notification thread this is; null on every other thread.
thread_local const internal::NrtQueue* ownQueue = nullptr;

}  // namespace

using internal::NrtQueue;

// Splits at the first star: "absj#3*a*b" leaves "absj#3" in id and puts "a*b" in custom. Without a
// star both strings stay unchanged, so custom keeps whatever the caller had in it.
void truncCmdId(std::string& id, std::string& custom) {
  const std::size_t star = id.find('*');
  if (star == std::string::npos) return;
  // Must come before the resize, which cuts this text off.
  custom = id.substr(star + 1);
  id.resize(star);
}

// Starts no thread: the status stays Shutdown until init. The reset creates the execute info's
// keys, which updateExecuteInfo needs because it only overwrites existing ones.
NrtQueue::NrtQueue(std::shared_ptr<KService> service)
    : service_(std::move(service)), callback_(noObserver) {
  _resetExecuteInfoMap();
}

// Both threads must have been joined or detached by now, since destroying a joinable std::thread
// terminates the process; shutdown sees to that.
NrtQueue::~NrtQueue() = default;

bool NrtQueue::onOwnThread() const { return ownQueue == this; }

bool NrtQueue::lockLifecycle(std::unique_lock<std::mutex>& lifecycle) {
  if (!onOwnThread()) {
    lifecycle.lock();
    return true;
  }
  // The holder may be joining this very thread: waiting for it would never end.
  return lifecycle.try_lock();
}

void NrtQueue::endThread(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // it returns to its loop, which ends
  } else {
    thread.join();
  }
}

void NrtQueue::setStatusUnlessShutdown(Status status) {
  Status current = status_;
  // A failed exchange reloads current, so a Shutdown stored by another thread in the meantime is
  // noticed and left in place.
  while (current != Status::Shutdown && !status_.compare_exchange_weak(current, status)) {
  }
}

void NrtQueue::init() {
  std::unique_lock<std::mutex> lifecycle(lifecycle_mutex_, std::defer_lock);
  // The status is read only once the lock is held, so of two concurrent init calls the second
  // finds the queue running and returns.
  if (!lockLifecycle(lifecycle) || status_ != Status::Shutdown) return;
  // Threads of an earlier init whose reset failed ended at once: shut down, they never wait.
  endThread(sender_thread_);
  endThread(notification_thread_);
  std::error_code ec;
  // Runs while the status is still Shutdown. If it fails, the status stays that way and the
  // threads started below end at once.
  reset(false, ec);
  if (!ec) status_ = Status::Idle;
  initFailure_ = ec;
  // Each thread keeps the queue alive: the controller may go while one of them calls the
  // observer.
  const std::shared_ptr<NrtQueue> self = shared_from_this();
  sender_thread_ = std::thread([self] {
    ownQueue = self.get();
    self->_do_loop_sendCommand();
  });
  notification_thread_ = std::thread([self] {
    ownQueue = self.get();
    self->_processNotification();
  });
  // The callback holds a plain pointer, not a share in the queue, so shutdown replaces it with an
  // empty one.
  service_->setMotionCallback([this](const Json::Value& message) { pushToInfoQueue(message); });
  _toggleObserver(true);
}

// Does not return early when the status is already Shutdown, so threads left over from an init
// whose reset failed are joined here too.
void NrtQueue::shutdown() {
  std::unique_lock<std::mutex> lifecycle(lifecycle_mutex_, std::defer_lock);
  if (!lockLifecycle(lifecycle)) return;
  _toggleObserver(false);
  service_->setMotionCallback([](const Json::Value&) {});
  // Set before both wake-ups, because the threads test it when they wake and would otherwise go
  // back to waiting.
  status_ = Status::Shutdown;
  { std::lock_guard<std::mutex> lock(info_queue_mutex_); }
  notification_cv_.notify_all();
  wakeSender();
  endThread(sender_thread_);
  endThread(notification_thread_);
}

std::error_code NrtQueue::initFailure() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  return status_ == Status::Shutdown ? initFailure_ : std::error_code();
}

void NrtQueue::setMaxCacheSize(int size) {
  {
    std::lock_guard<std::mutex> lock(cmd_queue_mutex_);
    // Keeps the limit within 1 to 1000: 0 and -5 become 1, and 5000 becomes 1000. With a limit of
    // 0 the sender's condition could never hold.
    max_cache_size_ = size <= 0 ? 1 : std::min(size, 1000);
  }
  // A raised limit may make room for a node the sender is already waiting to send.
  sender_cv_.notify_all();
}

NrtQueue::ExecuteInfo NrtQueue::getExecuteInfo() {
  std::lock_guard<std::mutex> lock(execute_info_mutex_);
  return execute_info_;
}

void NrtQueue::setObserverEvent(const Observer& observer) {
  std::lock_guard<std::mutex> lock(execute_info_mutex_);
  callback_ = observer ? observer : Observer(noObserver);
}

void NrtQueue::appendReplay(const Json::Value& path) {
  std::error_code ignored;  // a failed send is in the execute info
  appendReplay(path, ignored);
}

void NrtQueue::appendReplay(const Json::Value& path, std::error_code& ec) {
  if (refusedWhileShutDown(ec)) return;
  std::string id = "path";
  _makeID(id);
  Json::Value payload;
  payload["move.replay"] = path;
  internal::traceLine(service_->logger(), spdlog::level::info, "uid: {} | Push cmd replay, id {}",
                      internal::GlobalLogger::uid, id);
  // Counts as one point in flight, however long the replayed path is.
  pushToCmdQueue({id, 1, std::move(payload), true}, ec);
}

bool NrtQueue::refusedWhileShutDown(std::error_code& ec) const {
  if (status_ != Status::Shutdown) return false;
  ec = internal::ApiErrorCode::motionControlModeError;
  return true;
}

void NrtQueue::_makeID(std::string& id) {
  // One counter serves all queues and kinds, so successive ids may read "absj#0", "l#1", "path#2".
  // The atomic step keeps them distinct across threads until the 32-bit number wraps.
  static std::atomic<std::uint32_t> next{0};
  id += "#" + std::to_string(next.fetch_add(1));
}

void NrtQueue::pushToCmdQueue(CommandNode&& node) {
  std::error_code ignored;  // a failed send is in the execute info
  pushToCmdQueue(std::move(node), ignored);
}

void NrtQueue::pushToCmdQueue(CommandNode&& node, std::error_code& ec) {
  ec.clear();
  {
    std::unique_lock<std::mutex> lock(cmd_queue_mutex_);
    // Looks at the points already in flight, not at those of the new node: with a limit of 300 and
    // 299 in flight, a node of 100 points is still sent and the count reaches 399.
    const bool cacheFull = in_flight_ >= static_cast<std::uint32_t>(max_cache_size_);
    if (!cmd_queue_.empty() || dispatching_ || cacheFull) {
      cmd_queue_.push_back(std::move(node));
      lock.unlock();
      sender_cv_.notify_all();
      return;
    }
  }
  // Sent without the mutex, because a failure calls the observer on this thread, and the observer
  // may append again and need the same lock.
  ec = _sendCommand(std::move(node));
}

void NrtQueue::clearCmdQueue() {
  std::lock_guard<std::mutex> lock(cmd_queue_mutex_);
  cmd_queue_.clear();
  in_flight_ = 0;
}

void NrtQueue::pushToInfoQueue(const Json::Value& message) {
  {
    std::lock_guard<std::mutex> lock(info_queue_mutex_);
    info_queue_.push_back(message);
  }
  notification_cv_.notify_all();
}

void NrtQueue::_clearInfo() {
  {
    std::lock_guard<std::mutex> lock(info_queue_mutex_);
    info_queue_.clear();
  }
  _resetExecuteInfoMap();
}

void NrtQueue::_resetExecuteInfoMap() {
  std::lock_guard<std::mutex> lock(execute_info_mutex_);
  // Readers must any_cast to exactly these types, so a new value for a key has to keep its type: a
  // text must be a std::string, not a literal.
  execute_info_ = {
      {"cmdID", std::string()},
      {"reachTarget", false},
      {"wayPointIndex", 0},
      {"error", internal::make_error_code(internal::ApiErrorCode::success)},
      {"remark", std::string()},
      {"customInfo", std::string()},
  };
}

void NrtQueue::updateExecuteInfo(const std::vector<std::pair<std::string, std::any>>& values,
                                 bool notify) {
  ExecuteInfo info;
  Observer observer;
  {
    std::lock_guard<std::mutex> lock(execute_info_mutex_);
    for (const auto& [key, value] : values) {
      const auto entry = execute_info_.find(key);
      // Unknown keys are skipped, so the set of keys stays the one made by the reset.
      if (entry != execute_info_.end()) entry->second = value;
    }
    if (!notify) return;
    // The info and the observer are copied so that the call happens outside the lock; an observer
    // that calls getExecuteInfo would otherwise block on the mutex its own thread holds.
    info = execute_info_;
    observer = callback_;
  }
  // An exception leaving the observer on one of the queue's own threads would end the process, so
  // it is logged and dropped here.
  try {
    observer(info);
  } catch (const std::exception& error) {
    internal::traceLine(service_->logger(), spdlog::level::err, "uid: {} | Observer failed: {}",
                        internal::GlobalLogger::uid, error.what());
  } catch (...) {
    internal::traceLine(service_->logger(), spdlog::level::err, "uid: {} | Observer failed",
                        internal::GlobalLogger::uid);
  }
}

void NrtQueue::_toggleObserver(bool on) {
  std::error_code ec;
  service_->watch(kMotionTopic, on, ec);
}

std::error_code NrtQueue::_sendCommand(CommandNode&& node) {
  // Counted before it leaves, so that a finish arriving at once cannot be lost.
  const auto points = static_cast<std::uint32_t>(node.counted ? node.count : 0);
  in_flight_ += points;
  std::error_code ec;
  service_->command(node.payload, node.id, ec);
  if (!ec) return ec;
  // Takes back the points counted above, since a command that was not sent will never finish and
  // would occupy the cache.
  subtractInFlight(points);
  internal::traceLine(service_->logger(), spdlog::level::err, "uid: {} | Send command {} ({})",
                      internal::GlobalLogger::uid, node.id, ec.value());
  // Overwrites all six keys, so nothing from an earlier command is mixed into the report of this
  // failure.
  updateExecuteInfo({{"cmdID", node.id},
                     {"error", ec},
                     {"wayPointIndex", 0},
                     {"reachTarget", false},
                     {"remark", std::string()},
                     {"customInfo", std::string()}},
                    true);
  return ec;
}

void NrtQueue::subtractInFlight(std::uint32_t points) {
  std::uint32_t count = in_flight_;
  // Stops at 0 because clearCmdQueue may have zeroed the count meanwhile: 2 minus 5 would wrap to
  // a huge unsigned number and block the sender.
  while (!in_flight_.compare_exchange_weak(count, count > points ? count - points : 0)) {
  }
}

void NrtQueue::wakeSender() {
  // Under the mutex the sender checks its condition with: it has either seen the change or
  // waits for this wake-up.
  { std::lock_guard<std::mutex> lock(cmd_queue_mutex_); }
  sender_cv_.notify_all();
}

void NrtQueue::_do_loop_sendCommand() {
  std::unique_lock<std::mutex> lock(cmd_queue_mutex_);
  for (;;) {
    sender_cv_.wait(lock, [this] {
      return status_ == Status::Shutdown ||
             (!cmd_queue_.empty() && in_flight_ < static_cast<std::uint32_t>(max_cache_size_));
    });
    // Nodes still in the queue are not sent once the queue is shut down.
    if (status_ == Status::Shutdown) return;
    CommandNode node = std::move(cmd_queue_.front());
    cmd_queue_.pop_front();
    // Set before the lock is released: the queue may now look empty, and pushToCmdQueue would
    // otherwise send a newer node ahead of this one.
    dispatching_ = true;
    lock.unlock();
    // The result can be ignored because _sendCommand has already logged a failure and put it in
    // the execute info.
    _sendCommand(std::move(node));
    lock.lock();
    dispatching_ = false;
  }
}

void NrtQueue::_processNotification() {
  while (status_ != Status::Shutdown) {
    std::deque<Json::Value> batch;
    {
      std::unique_lock<std::mutex> lock(info_queue_mutex_);
      notification_cv_.wait(lock,
                            [this] { return !info_queue_.empty() || status_ == Status::Shutdown; });
      // Takes all waiting messages at once, so they are handled in order without the lock and
      // pushToInfoQueue is not held up by a slow observer.
      batch.swap(info_queue_);
    }
    for (const Json::Value& message : batch) {
      if (status_ == Status::Shutdown) return;  // the observer may have shut the queue down
      handleMotionMessage(message);
    }
  }
}

}  // namespace tarvo
