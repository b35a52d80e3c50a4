// The non-real-time motion controller: a local queue of move commands sent to the controller
// so that no more move points are outstanding there than its cache holds, the tracking of
// their execution from the controller's replies and notifications, and the control commands
// of non-real-time motion (start, pause, reset, defaults, jogging).
//
// Two threads run from init to shutdown: the sender, which sends queued commands as the cache
// makes room, and the notification thread, which handles the controller's motion messages and
// calls the observer. No request raises: failures come back through `ec`, and a queued
// command's failure through the execute info and the observer. init and shutdown may be called
// from several threads; the observer may shut the controller down or destroy it, and the thread
// it runs on then ends by itself.
#pragma once

#include <json/value.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "kelmon_sdk/base_motion_control.h"
#include "kelmon_sdk/motion_command.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

namespace internal {
class NrtQueue;
}

// Splits a reported command id at its first "*": `custom` becomes the text after it and `id`
// the text before it. Without a "*" both stay as they are.
void truncCmdId(std::string& id, std::string& custom);

template <>
class MotionControl<MotionControlMode::NrtCommand> : public BaseMotionControl {
 public:
  // Keys: "cmdID" (std::string, without a "*" suffix), "reachTarget" (bool), "wayPointIndex"
  // (int), "error" (std::error_code), "remark" (std::string: the text of a code reported
  // after "finish:"), "customInfo" (std::string: the text after "*" in the reported id).
  using ExecuteInfo = std::unordered_map<std::string, std::any>;
  using Observer = std::function<void(const ExecuteInfo&)>;

  enum class Status : std::int32_t { Idle = 0, Running = 1, Paused = 2, Shutdown = 3 };

  // Runs init on the robot's connection.
  explicit MotionControl(std::shared_ptr<KService> service);
  // Runs shutdown.
  ~MotionControl() override;

  // Only while shut down: resets the controller's motion queue, starts both threads and
  // subscribes to the motion notifications. When the reset fails the controller link is
  // missing: the threads end at once and the queue waits for a later init.
  void init();
  // Unsubscribes, ends both threads and joins them. The queues stay as they are.
  void shutdown();

  // "move.continue" with 0: starts or continues the queued motion (init first when shut
  // down). 768 when the controller's cache is empty.
  void start(std::error_code& ec);
  // After a jog "move.stop" (until one is accepted); otherwise "move.pause". 769 when the robot
  // is already stopping. The level is not used.
  void stop(StopLevel level, std::error_code& ec);
  // "move.reset"; on success the local queue, the notifications and the execute info are
  // cleared and nothing is in flight.
  void reset(bool remainTraj, std::error_code& ec);
  void setDefaultSpeed(double speed, std::error_code& ec);
  void setDefaultZone(double zone, std::error_code& ec);
  // "move.continue" without a parameter; running whatever the answer.
  void requestContinue(std::error_code& ec);
  // 258, and nothing sent, unless 0.01 <= rate <= 1 and 0 < step (finite).
  void startJog(JogOpt::Space space, double rate, double step, unsigned int index, bool direction,
                std::error_code& ec);
  // The most move points in flight at the controller, kept in 1..1000; 300 at first.
  void setMaxCacheSize(int size);

  ExecuteInfo getExecuteInfo();
  // Called with a copy of the execute info on each finish, error or remark; an empty one
  // stands for none. What it throws is logged.
  void setObserverEvent(const Observer& observer);

  // Queues the replay of a recorded path under a "path#n" id; nothing while shut down.
  void appendReplay(const Json::Value& path);

  // 1 to 100 commands of one kind (MoveAbsJCommand, MoveJCommand, MoveLCommand, MoveCCommand,
  // MoveCFCommand, MoveSPCommand, MoveWaitCommand) as one queued command; `id` becomes its id.
  // 262 while shut down (the next init's reset would lose it), 259 for an empty or longer
  // list, or a non-finite number in a command, nothing queued. A
  // send made at once on this thread reports its failure (256) here, `id` then unchanged; the
  // sender thread's failures go to the execute info.
  template <typename Command>
  void appendCommand(const std::vector<Command>& cmds, std::string& id, std::error_code& ec);
  // The same command (no MoveWaitCommand) sent at once with a numeric request id, its answer
  // dropped; the queue is left alone. `ec`: 259 as for appendCommand, or the send's outcome.
  template <typename Command>
  void executeCommand(const std::vector<Command>& cmds, std::error_code& ec);

 private:
  friend class internal::NrtQueue;

  // The queue, its threads and its locks.
  std::shared_ptr<internal::NrtQueue> queue_;
};

}  // namespace tarvo
