// What stands behind the non-real-time motion controller: the command queue and its sender
// thread, the motion messages and their notification thread, the execute info and the
// observer. The public class forwards every operation to it.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelmon_sdk/nrt_motion_control.h"
#include "network/kservice.h"

namespace tarvo::internal {

// init and shutdown exclude each other. Either may be called on the queue's own threads (from
// the observer): such a thread is left to end by itself instead of being joined, and the call
// does nothing while another thread is in init or shutdown.
class NrtQueue : public std::enable_shared_from_this<NrtQueue> {
 public:
  using Control = MotionControl<MotionControlMode::NrtCommand>;
  using ExecuteInfo = Control::ExecuteInfo;
  using Observer = Control::Observer;
  using Status = Control::Status;

  // A queued command: `count` move points under the text id `id` ("absj#3").
  struct CommandNode {
    std::string id;
    int count = 0;
    Json::Value payload;  // {"move.<tag>": body}
    bool counted = true;  // whether its points count towards the cache
  };

  // Made shared: its threads hold it.
  explicit NrtQueue(std::shared_ptr<KService> service);
  ~NrtQueue();
  NrtQueue(const NrtQueue&) = delete;
  NrtQueue& operator=(const NrtQueue&) = delete;

  // The queue behind a controller.
  static NrtQueue& of(Control& control) { return *control.queue_; }

  // The operations of the public class, as it documents them.
  void init();
  void shutdown();
  // While the queue is shut down: the failure of the last init's "move.reset". Success while it
  // runs.
  std::error_code initFailure();
  void start(std::error_code& ec);
  void stop(StopLevel level, std::error_code& ec);
  void reset(bool remainTraj, std::error_code& ec);
  void setDefaultSpeed(double speed, std::error_code& ec);
  void setDefaultZone(double zone, std::error_code& ec);
  void requestContinue(std::error_code& ec);
  void startJog(JogOpt::Space space, double rate, double step, unsigned int index, bool direction,
                std::error_code& ec);
  void setMaxCacheSize(int size);
  ExecuteInfo getExecuteInfo();
  void setObserverEvent(const Observer& observer);
  void appendReplay(const Json::Value& path);
  // As appendReplay; `ec` holds the outcome of a send made at once on the caller's thread
  // (256 when it failed), success when the node waits for the sender thread.
  void appendReplay(const Json::Value& path, std::error_code& ec);
  template <typename Command>
  void appendCommand(const std::vector<Command>& cmds, std::string& id, std::error_code& ec);
  template <typename Command>
  void executeCommand(const std::vector<Command>& cmds, std::error_code& ec);
  // The same send, waiting up to `wait` for the move's own answer: a non-zero integer is the
  // controller's refusal and becomes `ec`, no answer gives 263; any other answer is taken as
  // accepted.
  template <typename Command>
  void executeCommand(const std::vector<Command>& cmds, std::chrono::nanoseconds wait,
                      std::error_code& ec);

  // Sends `node` at once when nothing waits in the queue and the cache has room, otherwise
  // queues it for the sender.
  void pushToCmdQueue(CommandNode&& node);
  // The same; `ec` holds the outcome of a send made at once on the caller's thread (clear when
  // the node was queued: the sender's failures go to the execute info).
  void pushToCmdQueue(CommandNode&& node, std::error_code& ec);
  // Appends "#" and the next number of the process's command counter (0 first).
  static void _makeID(std::string& id);
  // Hands a motion message to the notification thread.
  void pushToInfoQueue(const Json::Value& message);
  // What the notification thread does with one motion message.
  void handleMotionMessage(const Json::Value& message);

 private:
  // Whether the caller is the queue's sender or notification thread.
  bool onOwnThread() const;
  // Takes the lifecycle lock; on the queue's own threads only when it is free.
  bool lockLifecycle(std::unique_lock<std::mutex>& lifecycle);
  // Only init leaves Shutdown: a reply to a request that raced shutdown must not undo it.
  void setStatusUnlessShutdown(Status status);
  // 262 into `ec` while shut down: a move sent then would be lost by the next init's reset.
  bool refusedWhileShutDown(std::error_code& ec) const;
  // Joins a thread, or detaches it when it is the caller.
  static void endThread(std::thread& thread);
  // Empties the local queue and zeroes the in-flight count in one step under the queue's lock:
  // the sender never sees room for a node that is being dropped.
  void clearCmdQueue();
  void _clearInfo();
  void _resetExecuteInfoMap();
  void updateExecuteInfo(const std::vector<std::pair<std::string, std::any>>& values, bool notify);
  void _toggleObserver(bool on);
  // The send's outcome; a failure is logged and recorded in the execute info.
  std::error_code _sendCommand(CommandNode&& node);
  void _do_loop_sendCommand();
  void _processNotification();
  void handleReply(const Json::Value& message, const Json::Value& replies);
  void handleNotification(const Json::Value& message);
  // Wakes the sender so that it sees what changed before the call.
  void wakeSender();
  // Lowers the in-flight count by `points`, to 0 at the least.
  void subtractInFlight(std::uint32_t points);
  // A control command with its integer answer, 257 for another answer; none on failure.
  std::optional<int> controlCommand(const std::string& name, const Json::Value& params,
                                    std::error_code& ec);

  const std::shared_ptr<KService> service_;
  Observer callback_;
  int max_cache_size_ = 300;  // under cmd_queue_mutex_
  std::atomic<bool> jogging_{false};
  std::atomic<Status> status_{Status::Shutdown};
  std::deque<CommandNode> cmd_queue_;
  std::deque<Json::Value> info_queue_;
  ExecuteInfo execute_info_;
  std::atomic<std::uint32_t> in_flight_{0};
  std::thread notification_thread_;
  std::thread sender_thread_;
  std::mutex info_queue_mutex_;
  std::mutex cmd_queue_mutex_;
  std::mutex execute_info_mutex_;
  std::condition_variable sender_cv_;
  std::condition_variable notification_cv_;
  std::mutex lifecycle_mutex_;   // held through init and shutdown
  std::error_code initFailure_;  // under lifecycle_mutex_
  // The sender holds a node it took from the queue and has not sent yet (under
  // cmd_queue_mutex_): a new node must not overtake it.
  bool dispatching_ = false;
};

}  // namespace tarvo::internal
