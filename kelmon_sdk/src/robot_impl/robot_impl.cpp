// The connection core: construction, connecting, the local address, disconnecting and the
// link handlers.
#include "robot_impl/robot_impl.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "errors/exception_texts.h"
#include "errors/language.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/format.h"
#include "network/state_stream.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_log.h"
#include "utils/console_output.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Gives the short level, the local date and time with milliseconds, and the thread id ahead of the
// message.
constexpr const char* kLinePattern = "[%L|%Y-%m-%d %H:%M:%S.%e %t] %v";

// The console logger every robot object shares until its first connection.
std::shared_ptr<spdlog::logger> sharedConsoleLogger() {
  // Looking up and creating are two steps, so two robot objects made at once can both find
  // nothing. The one that registers second gets the exception and takes the logger of the first.
  if (auto registered = spdlog::get(internal::kRobotConsoleLoggerName)) return registered;
  try {
    return internal::makeConsoleLogger(internal::kRobotConsoleLoggerName);
  } catch (const spdlog::spdlog_ex&) {  // registered meanwhile by another robot object
    return spdlog::get(internal::kRobotConsoleLoggerName);
  }
}

// Several names share a state: "idleing" and "unknowning" both give in_motion, and "debug" gives
// unknown. The keys are matched as spelled, so correcting an odd one would stop it from being
// found.
std::unordered_map<std::string, OperationState> stateNameTable() {
  return {{"idle", OperationState::idle},
          {"jog", OperationState::jog},
          {"zfk", OperationState::zfk},
          {"drag", OperationState::drag},
          {"program", OperationState::program},
          {"demo", OperationState::demo},
          {"dynamic_identify", OperationState::dynamic_identify},
          {"friction_identify", OperationState::friction_identify},
          {"load_identify", OperationState::load_identify},
          {"debug", OperationState::unknown},
          {"idleing", OperationState::in_motion},
          {"unknowning", OperationState::in_motion},
          {"joging", OperationState::jog_in_motion},
          {"unknown", OperationState::unknown}};
}

// The application's link handler, a std::exception it throws logged as `what`.
void runLinkHandler(const std::function<void(bool)>& handler, bool connected,
                    const std::shared_ptr<spdlog::logger>& log, const char* what) {
  // The real-time link handler may be unset, as the constructor gives a default only to the
  // connection handler.
  if (!handler) return;
  try {
    // Anything not derived from std::exception passes through to LinkRelay::relay, which ends its
    // count of the call and throws it on.
    handler(connected);
  } catch (const std::exception& error) {
    internal::traceLine(log, spdlog::level::info, "uid: {}| {} throw: {}",
                        internal::GlobalLogger::uid, what, error.what());
  }
}

}  // namespace

// Wires the services to this object before any connection exists. Notifications reach it through a
// bare `this`, link changes through the relay; the destructor undoes both before it releases the
// real-time service and the receiver.
BaseRobot::Impl::Impl()
    : service_(std::make_shared<KService>()),
      rtService_(std::make_unique<KService>()),
      receiver_(std::make_unique<DataReceiver>()),
      stateNames_(stateNameTable()),
      customConnectionHandler_([](bool) {}),
      watchers_([this](int event, std::size_t dropped) {
        internal::traceLine(logger(), spdlog::level::warn,
                            "uid: {} | Event watcher of {} behind, {} notifications dropped",
                            internal::GlobalLogger::uid, static_cast<Event>(event), dropped);
      }),
      linkRelay_(std::make_shared<internal::LinkRelay<Impl>>(this)) {
  internal::LangIndex = internal::isCh() ? 0 : 1;
  service_->setNotificationCallback(
      [this](const Json::Value& message) { processNotification(message); });
  // The handler owns a share of the relay and not of the core. If it is called after the core has
  // gone, the relay is still there and turns the call away.
  service_->setConnectionHandler([relay = linkRelay_](bool connected) {
    relay->relay([connected](Impl& core) { core.connectionHandler(connected); });
  });
  rtService_->setConnectionHandler([relay = linkRelay_](bool connected) {
    relay->relay([connected](Impl& core) { core.realtimeLinkHandler(connected); });
  });
  setLogger(sharedConsoleLogger());
  // The global log installs its own error handler when it is made: the robot's replaces it.
  try {
    internal::GlobalLogger::get_logger();
  } catch (...) {  // its lines are dropped until it can be made
  }
  spdlog::set_pattern(kLinePattern, spdlog::pattern_time_type::local);
  // Comes after get_logger(), which would otherwise put its own error handler over this one.
  spdlog::set_error_handler(&internal::reportLogError);
  // Marked from the start, so resetEventWatcher asks for the motion topic at each connection even
  // if setEventWatcher was not called.
  eventWatched_[Event::moveExecution] = true;
}

// The order matters. The stream is stopped while service and receiver exist, then link handlers
// and notifications are cut off, and only then are the watcher threads joined, so that no
// notification can start another one. The objects those handlers use are released last.
BaseRobot::Impl::~Impl() {
  internal::stopStateStream(*service_, *receiver_);
  linkRelay_->detach();
  service_->setNotificationCallback({});  // waits for a notification being handled
  watchers_.joinAll();
  rtService_.reset();
  receiver_.reset();
  // A later robot object for the same controller registers the log's name again.
  const std::shared_ptr<spdlog::logger> log = logger();
  // The console logger is shared with other robot objects and stays registered. A log of the
  // robot's own is dropped only if the registry still holds this very logger, so another one under
  // the same name survives.
  if (log && log->name() != internal::kRobotConsoleLoggerName) {
    log->flush();
    if (spdlog::get(log->name()) == log) spdlog::drop(log->name());
  }
}

// The service holds the only reference to the logger in this class, so the robot and its service
// write to the same log after each setLogger.
std::shared_ptr<spdlog::logger> BaseRobot::Impl::logger() const { return service_->logger(); }

void BaseRobot::Impl::setLogger(std::shared_ptr<spdlog::logger> logger) {
  service_->setLogger(std::move(logger));
}

// Closes the old links, starts the command link, and reads the controller's identity and ports
// before the receiver and the real-time link are configured with them. Only a refused disconnect
// and a failed start throw here directly.
void BaseRobot::Impl::reconnect(const std::string& remoteIp, const std::string& localIp,
                                WorkType workType) {
  // A refusal comes before anything is closed or changed, so a running loop keeps its connection.
  if (!disconnect()) DataReceiver::throwLoopReads();
  remoteIp_ = remoteIp;
  service_->config(remoteIp_, kServicePort);
  std::error_code ec;
  service_->start(ec);
  if (ec) throw NetworkException(ec.message());

  Json::Value info;
  service_->get("sys.info", info, ec);
  info_ = {internal::readInfo(info), internal::readWorkType(info, workType)};
  // Set before initialize_logger() and the log lines below, which carry this uid.
  internal::GlobalLogger::uid = internal::GlobalLogger::get_abbreviation(info_.info.id);

  Json::Value ports;
  service_->get("eci.port", ports, ec);
  // When the query fails, rtPort_ and broadcastPort_ keep the values they had, and the links are
  // configured with those.
  if (!ec) internal::readPorts(ports, rtPort_, broadcastPort_);

  // Without a local address the state stream is received on every interface.
  receiver_->config(broadcastPort_, remoteIp_, localIp.empty() ? "0.0.0.0" : localIp);
  rtService_->config(remoteIp_, rtPort_);
  initialize_logger();
  // The motion control is made once and keeps its service; later connections only initialize it
  // again, so the same object carries on.
  if (!nrtControl_) {
    nrtControl_ = std::make_unique<MotionControl<MotionControlMode::NrtCommand>>(service_);
  } else {
    nrtControl_->init();
  }
  resetEventWatcher();
  internal::traceLine(logger(), spdlog::level::info, "uid: {} | Connect to {} from {}",
                      internal::GlobalLogger::uid, remoteIp, localIp);
}

void BaseRobot::Impl::setLocalIp(const std::string& localIp) {
  if (localIp.empty()) return;
  std::error_code ec;
  service_->set("eci.ip", Json::Value(localIp), ec);
  if (ec) throw NetworkException(internal::getExceptionStr(internal::kLocalIpRefusedText));
  // Stored only after the controller has accepted it, so a refused address leaves the former one
  // in force.
  localIp_ = localIp;
}

bool BaseRobot::Impl::disconnect() {
  // This step can refuse and therefore comes first: on false the motion control and both links are
  // still untouched.
  if (!receiver_->closeUnlessLoopReads()) return false;
  // Shut down before the service it was built on is stopped.
  if (nrtControl_) nrtControl_->shutdown();
  service_->stop();
  rtService_->stop();
  if (const auto log = logger()) log->flush();
  return true;
}

void BaseRobot::Impl::connectionHandler(bool connected) {
  // Compares with the former state, so it must run before the assignment below. Only a change from
  // disconnected to connected repeats the watches; a second "connected" in a row does not.
  if (connected && connectionState_ == internal::ConnectionState::disconnected) {
    resetEventWatcher();
  }
  connectionState_ =
      connected ? internal::ConnectionState::connected : internal::ConnectionState::disconnected;
  std::function<void(bool)> handler;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    // Copied under the lock and run without it, so the application's handler does not hold up
    // notifications or other users of handlersMutex_.
    handler = customConnectionHandler_;
  }
  runLinkHandler(handler, connected, logger(), "Connection handler");
}

// Only passes the change on to the application: unlike connectionHandler it leaves
// connectionState_ and the event watches alone.
void BaseRobot::Impl::realtimeLinkHandler(bool connected) {
  std::function<void(bool)> handler;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    handler = customRealtimeLinkHandler_;
  }
  runLinkHandler(handler, connected, logger(), "Real-time link handler");
}

}  // namespace tarvo
