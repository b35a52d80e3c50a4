// The connection core of a robot object: the channels to the controller, what the controller
// said about itself, the motion queues, the tables and the event plumbing. One per robot
// object, built by BaseRobot and destroyed with it.
#pragma once

#include <json/value.h>
#include <spdlog/logger.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "full_info.h"
#include "kelmon_sdk/nrt_motion_control.h"
#include "kelmon_sdk/rl_task_motion_control.h"
#include "kelmon_sdk/robot.h"
#include "network/connection_state.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "robot_impl/link_relay.h"
#include "robot_impl/watcher_threads.h"

namespace tarvo {

// The robot operations run on the application's thread and take no lock of the core; the
// link handler and the notification handlers run on the main service's I/O thread, the
// watchers on threads of their own. mutex_ guards the event information; handlersMutex_ the
// notification handlers, the watched flags and the application's two link handlers.
class BaseRobot::Impl {
 public:
  using NotificationHandler = std::function<void(const Json::Value& value)>;

  static constexpr int kServicePort = 6666;

  Impl();
  // Ends a state subscription, detaches the core from the main service (which other holders
  // may keep) and joins the watcher threads. Does not disconnect.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Disconnects, then connects to (remoteIp, 6666): reads "sys.info" and "eci.port",
  // configures the state receiver and the real-time channel, makes the robot's log, starts the
  // command queue and watches the watched events again. NetworkException when the link cannot
  // be started, RealtimeStateException while a real-time loop reads the state stream; any
  // other step's exception passes on.
  void reconnect(const std::string& remoteIp, const std::string& localIp, WorkType workType);
  // Sends a non-empty local address ("eci.ip"); NetworkException when refused.
  void setLocalIp(const std::string& localIp);
  // Shuts the command queue down, stops every channel and flushes the robot's log. False,
  // nothing done, while a real-time loop reads the state stream.
  bool disconnect();
  // The main service's link handler.
  void connectionHandler(bool connected);
  // The real-time service's: the application's handler alone.
  void realtimeLinkHandler(bool connected);
  // Makes the robot's daily log file at the first connection; nothing later.
  void initialize_logger();

  // Events.
  void setEventWatcher(Event event, const EventWatcher& callback, std::error_code& ec);
  void initEventInfo(Event event);
  EventInfo getEventInfo(Event event);
  EventInfo queryEventInfo(Event event, std::error_code& ec);
  void resetEventWatcher();
  void processNotification(const Json::Value& message);

  // The operation state of a controller state name; unknown for a name not in the table.
  OperationState convertState(const std::string& name) const;

  // Power and modes: "sys.mode.switch" ("auto" for automatic, "manual" otherwise) and
  // "utils.reboot"; the request's failure code, else the controller's answer (257 when it is
  // no code).
  int setMode(OperateMode mode, std::error_code& ec) const;
  int rebootSys(std::error_code& ec);

  // The robot's log: the console logger until the first connection, then its daily file.
  std::shared_ptr<spdlog::logger> logger() const;
  void setLogger(std::shared_ptr<spdlog::logger> logger);

  std::string remoteIp_;
  std::string localIp_;
  int rtPort_ = 1337;
  int broadcastPort_ = 1338;
  std::shared_ptr<KService> service_;
  std::unique_ptr<KService> rtService_;
  std::unique_ptr<DataReceiver> receiver_;
  internal::FullInfo info_;
  // Written by setMotionControlMode, read by getRtMotionController on any thread.
  std::atomic<MotionControlMode> motionControlMode_{MotionControlMode::Idle};
  std::unique_ptr<MotionControl<MotionControlMode::NrtCommand>> nrtControl_;
  std::unique_ptr<MotionControl<MotionControlMode::NrtRLTask>> rlTaskControl_;
  // The space and type of the last enableDrag that passed its check; read by disableDrag,
  // which the application may call beside another operation.
  std::atomic<DragParameter::Space> dragSpace_{DragParameter::jointSpace};
  std::atomic<DragParameter::Type> dragType_{DragParameter::freely};
  const std::unordered_map<std::string, OperationState> stateNames_;
  std::unordered_map<std::string, NotificationHandler> notificationHandlers_;
  std::mutex mutex_;
  std::unordered_map<Event, EventInfo> eventInfo_;
  std::unordered_map<Event, bool> eventWatched_;
  std::function<void(bool)> customConnectionHandler_;
  std::function<void(bool)> customRealtimeLinkHandler_;
  std::atomic<internal::ConnectionState> connectionState_{internal::ConnectionState::idle};

  std::mutex handlersMutex_;
  internal::WatcherThreads watchers_;

  // Registers, for T bool, int and float. The shared read of "register.values" {key: null}:
  // the member `key` of the reply, null on failure.
  Json::Value readRegister(const std::string& key, std::error_code& ec);
  template <typename T>
  void readRegister(std::string name, unsigned int index, T& value, std::error_code& ec);
  template <typename T>
  void readRegisterArray(const std::string& name, std::vector<T>& values, std::error_code& ec);
  template <typename T>
  void writeRegister(const std::string& name, unsigned int index, const T& value,
                     std::error_code& ec);
  // On the vector type.
  template <typename V>
  void writeRegisterArray(const std::string& name, const V& values, std::error_code& ec);

  // Tools and work objects of `kind` ("tool" or "wobj") and the rail settings, on the main
  // service; each request waits the link's request wait.
  // The project's entries, in ascending order of their names; empty on failure.
  std::vector<WorkToolInfo> getToolWobjInfo(std::string&& kind, std::error_code& ec) const;
  // A global slot ("g_<kind>_<0..15>") or a project entry, added or edited.
  void setToolWobjInfo(const WorkToolInfo& info, const std::string& kind, std::error_code& ec);
  // Every rail setting ("rail_param"); `all` changes only on success.
  void getRailParameter(Json::Value& all, std::error_code& ec);
  // The setting `key` as T (double, bool, std::string); nothing when `ec` is set on entry.
  template <typename T>
  void getRailParameter(const std::string& key, T& value, std::error_code& ec);
  // Sets the members of `params` in "rail_param".
  void setRailParameter(const Json::Value& params, std::error_code& ec);
  // Non-real-time moves: 255 without a queue; appending also 262 outside Idle and
  // NrtCommand; both 261 for a joint target not of the controller's joint count.
  template <class Command>
  void appendCommand(const std::vector<Command>& cmds, std::string& cmdID, std::error_code& ec);
  template <class Command>
  void executeCommand(const std::vector<Command>& cmds, std::error_code& ec);

 private:
  // The handler of one event's notifications.
  NotificationHandler makeHandler(Event event, const EventWatcher& watcher);
  // Under mutex_: runs `watcher` with a copy of the event's information on the event's watcher
  // worker, after the calls queued before it.
  void startWatcher(Event event, const EventWatcher& watcher);
  void onCollision(const EventWatcher& watcher, const Json::Value& value);
  void onTasksPointer(const EventWatcher& watcher, const Json::Value& value);
  void onUserLog(const EventWatcher& watcher, const Json::Value& value);

  // What the link handlers of both services reach: this core while it lives.
  const std::shared_ptr<internal::LinkRelay<Impl>> linkRelay_;
};

namespace internal {

// What the library's tests reach of a robot object.
struct RobotAccess {
  static BaseRobot::Impl& impl(BaseRobot& robot) { return *robot.impl_; }
};

}  // namespace internal

}  // namespace tarvo
