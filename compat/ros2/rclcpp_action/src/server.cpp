/*
 * Runs the goal state machine behind action servers and their goal handles. A goal enters the
 * table through Accept, moves on through Execute, BeginCancel and Finish, and stays after its end
 * until PurgeExpiredLocked drops it. Handles keep no status of their own: they call the server
 * with the entry they share with the table. One mutex guards table and entries; the cancel
 * callback runs outside it, because a handle call made there would lock it again. Status is
 * published with the lock held, so messages follow the order of the transitions.
 */
#include "rclcpp_action/server.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "goal_entry.h"
#include "rclcpp/exceptions.hpp"

namespace rclcpp_action {
namespace {

using Status = action_msgs::msg::GoalStatus;

// Relies on the numeric order of the constants: accepted 1, executing 2 and canceling 3 lie below
// succeeded 4, canceled 5 and aborted 6.
bool IsTerminal(int8_t status) { return status >= Status::STATUS_SUCCEEDED; }
bool IsCancelable(int8_t status) {
  return status == Status::STATUS_ACCEPTED || status == Status::STATUS_EXECUTING;
}

// Which state an ending may start from: succeed and abort from executing or canceling,
// canceled only from canceling.
bool MayEnd(int8_t from, int8_t to) {
  if (to == Status::STATUS_CANCELED) return from == Status::STATUS_CANCELING;
  return from == Status::STATUS_EXECUTING || from == Status::STATUS_CANCELING;
}

const char* StateName(int8_t status) {
  switch (status) {
    case Status::STATUS_ACCEPTED:
      return "ACCEPTED";
    case Status::STATUS_EXECUTING:
      return "EXECUTING";
    case Status::STATUS_CANCELING:
      return "CANCELING";
    case Status::STATUS_SUCCEEDED:
      return "SUCCEEDED";
    case Status::STATUS_CANCELED:
      return "CANCELED";
    case Status::STATUS_ABORTED:
      return "ABORTED";
    default:
      return "UNKNOWN";
  }
}

// Callers hold the mutex; the exception releases it, and the goal keeps its status because nothing
// has been written yet.
[[noreturn]] void RefuseTransition(int8_t from, int8_t to) {
  throw rclcpp::exceptions::RCLError(std::string("goal cannot move from state ") + StateName(from) +
                                     " to " + StateName(to));
}

bool IsZero(const GoalUUID& uuid) {
  return std::all_of(uuid.begin(), uuid.end(), [](uint8_t byte) { return byte == 0; });
}

// The cast comes before the multiplication because 3 s is already 3000000000 ns, beyond a 32-bit
// int.
int64_t Nanoseconds(const builtin_interfaces::msg::Time& stamp) {
  return static_cast<int64_t>(stamp.sec) * 1000000000 + stamp.nanosec;
}

}  // namespace

ServerBase::ServerBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                       const std::string& name, const rcl_action_server_options_t& options,
                       rclcpp::CallbackGroup::SharedPtr group)
    : protocol_(std::move(node_base), name, std::move(group)), options_(options) {}

ServerBase::~ServerBase() = default;

void ServerBase::StartCommon() {
  // Weak, because the server owns the service and the service holds this callback; a shared
  // pointer would keep the server alive forever.
  std::weak_ptr<ServerBase> weak = weak_from_this();
  // Created before the cancel service, whose requests publish through it.
  status_publisher_ = protocol_.MakePublisher<action_msgs::msg::GoalStatusArray>(
      "status", options_.status_topic_qos);
  cancel_service_ =
      protocol_.MakeService<CancelGoal>("cancel_goal", options_.cancel_service_qos,
                                        [weak](std::shared_ptr<CancelGoal::Request> request,
                                               std::shared_ptr<CancelGoal::Response> response) {
                                          if (auto self = weak.lock())
                                            self->HandleCancelRequest(*request, *response);
                                        });
}

bool ServerBase::IsKnown(const GoalUUID& uuid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return goals_.count(uuid) != 0;
}

std::shared_ptr<detail::GoalEntry> ServerBase::NewGoal(const GoalUUID& uuid) {
  auto entry = std::make_shared<detail::GoalEntry>();
  entry->info.goal_id.uuid = uuid;
  return entry;
}

std::optional<builtin_interfaces::msg::Time> ServerBase::Accept(
    const std::shared_ptr<detail::GoalEntry>& entry,
    const std::shared_ptr<ServerGoalHandleBase>& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  PurgeExpiredLocked();
  // Check and insertion are one step under the lock: of two concurrent requests with the same id,
  // the second gets nullopt even if IsKnown said no to both.
  if (!goals_.emplace(entry->info.goal_id.uuid, entry).second) return std::nullopt;
  entry->info.stamp = clock_.now();
  entry->status = Status::STATUS_ACCEPTED;
  // Weak, so that the goal can end when its last handle goes; a shared pointer would also form a
  // cycle, since the handle owns the server.
  entry->handle = handle;
  PublishStatusLocked();
  return entry->info.stamp;
}

void ServerBase::HandleResultRequest(const rmw_request_id_t& request_id, const GoalUUID& uuid) {
  int8_t status = Status::STATUS_UNKNOWN;
  ros2_compat::MessagePtr result;
  {
    // Finish takes the same lock, so a request is either queued before the end and answered there,
    // or sees the ended goal and is answered below.
    std::lock_guard<std::mutex> lock(mutex_);
    PurgeExpiredLocked();
    auto found = goals_.find(uuid);
    if (found != goals_.end()) {
      detail::GoalEntry& entry = *found->second;
      if (!IsTerminal(entry.status)) {
        entry.result_requests.push_back(request_id);
        return;
      }
      status = entry.status;
      result = entry.result;
    }
  }
  // An unknown or purged goal is answered with STATUS_UNKNOWN and an empty result.
  SendResult(request_id, status, result ? result : EmptyResult());
}

// A cancel names one goal, every goal accepted at or before a stamp, both, or (neither given)
// every goal. The cancel callback decides for each goal that is still active; one already
// canceling stays so without asking it again.
void ServerBase::HandleCancelRequest(const CancelGoal::Request& request,
                                     CancelGoal::Response& response) {
  using Response = CancelGoal::Response;
  const GoalUUID& uuid = request.goal_info.goal_id.uuid;
  const int64_t before = Nanoseconds(request.goal_info.stamp);
  const bool by_id = !IsZero(uuid);
  const bool by_stamp = before != 0;
  // Declared outside the locked scope: one of these handles may turn out to be the last, and its
  // destructor locks the mutex through Abandon.
  std::vector<std::pair<std::shared_ptr<detail::GoalEntry>, std::shared_ptr<ServerGoalHandleBase>>>
      candidates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PurgeExpiredLocked();
    if (by_id) {
      auto found = goals_.find(uuid);
      if (found == goals_.end()) {
        response.return_code = Response::ERROR_UNKNOWN_GOAL_ID;
        return;
      }
      if (IsTerminal(found->second->status)) {
        response.return_code = Response::ERROR_GOAL_TERMINATED;
        return;
      }
    }
    for (const auto& [id, entry] : goals_) {
      if (IsTerminal(entry->status)) continue;
      // Meeting one condition is enough. With a stamp of 10 s and the id of a goal accepted at 12
      // s, that goal and the active ones accepted up to 10 s are chosen.
      const bool named =
          (by_id && id == uuid) || (by_stamp && Nanoseconds(entry->info.stamp) <= before);
      if (!named && (by_id || by_stamp)) continue;
      if (auto handle = entry->handle.lock()) candidates.emplace_back(entry, std::move(handle));
    }
  }
  for (const auto& [entry, handle] : candidates) {
    const bool accepted = StatusOf(*entry) == Status::STATUS_CANCELING ||
                          CallCancelCallback(handle) == CancelResponse::ACCEPT;
    // The goal may have ended while the callback ran unlocked, so BeginCancel checks again and
    // only goals in canceling are reported.
    if (accepted && BeginCancel(*entry)) response.goals_canceling.push_back(entry->info);
  }
  // Finding no candidate is not an error: canceling everything on an idle server gives ERROR_NONE
  // and an empty list.
  response.return_code = !candidates.empty() && response.goals_canceling.empty()
                             ? Response::ERROR_REJECTED
                             : Response::ERROR_NONE;
}

void ServerBase::Execute(detail::GoalEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry.status != Status::STATUS_ACCEPTED) {
    RefuseTransition(entry.status, Status::STATUS_EXECUTING);
  }
  entry.status = Status::STATUS_EXECUTING;
  PublishStatusLocked();
}

bool ServerBase::BeginCancel(detail::GoalEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsCancelable(entry.status)) {
    entry.status = Status::STATUS_CANCELING;
    PublishStatusLocked();
  }
  // Also true for a goal that was canceling before the call; Abandon needs that to finish it.
  return entry.status == Status::STATUS_CANCELING;
}

void ServerBase::Finish(detail::GoalEntry& entry, int8_t status, ros2_compat::MessagePtr result) {
  std::vector<rmw_request_id_t> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!MayEnd(entry.status, status)) RefuseTransition(entry.status, status);
    entry.status = status;
    entry.result = std::move(result);
    entry.ended_at = std::chrono::steady_clock::now();
    waiting.swap(entry.result_requests);
    PublishStatusLocked();
  }
  // The result no longer changes: it is read without the lock.
  for (const rmw_request_id_t& request_id : waiting) SendResult(request_id, status, entry.result);
}

void ServerBase::Abandon(detail::GoalEntry& entry) {
  // Canceled can be reached only from canceling, so an accepted or executing goal takes both
  // steps. For an ended goal, or one that Accept refused, BeginCancel gives false and nothing
  // happens.
  if (BeginCancel(entry)) Finish(entry, Status::STATUS_CANCELED, EmptyResult());
}

int8_t ServerBase::StatusOf(const detail::GoalEntry& entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry.status;
}

void ServerBase::PublishStatusLocked() {
  auto message = std::make_unique<action_msgs::msg::GoalStatusArray>();
  message->status_list.reserve(goals_.size());
  for (const auto& [id, entry] : goals_) {
    action_msgs::msg::GoalStatus status;
    status.goal_info = entry->info;
    status.status = entry->status;
    message->status_list.push_back(std::move(status));
  }
  status_publisher_->publish(std::move(message));
}

// No timer drives this: ended goals leave only when a goal is accepted or a cancel or result
// request arrives. With a timeout of 900 s, a goal that ended 901 s ago goes and one at exactly
// 900 s stays.
void ServerBase::PurgeExpiredLocked() {
  const int64_t timeout = options_.result_timeout.nanoseconds;
  // A negative timeout keeps results for the server's lifetime.
  if (timeout < 0) return;
  const auto now = std::chrono::steady_clock::now();
  const std::size_t before = goals_.size();
  for (auto it = goals_.begin(); it != goals_.end();) {
    const detail::GoalEntry& entry = *it->second;
    const bool expired =
        IsTerminal(entry.status) && now - entry.ended_at > std::chrono::nanoseconds(timeout);
    it = expired ? goals_.erase(it) : std::next(it);
  }
  if (goals_.size() != before) PublishStatusLocked();
}

ServerGoalHandleBase::~ServerGoalHandleBase() {
  try {
    // The derived part of the handle is already destroyed, so only the entry is passed; server_
    // keeps the server alive through the call.
    server_->Abandon(*entry_);
  } catch (...) {
    // A destructor reports nothing; the goal has ended either way.
  }
}

bool ServerGoalHandleBase::is_active() const {
  const int8_t status = Status();
  // A handle whose goal Accept refused still has STATUS_UNKNOWN and counts as inactive.
  return status != Status::STATUS_UNKNOWN && !IsTerminal(status);
}

bool ServerGoalHandleBase::is_executing() const { return Status() == Status::STATUS_EXECUTING; }

bool ServerGoalHandleBase::is_canceling() const { return Status() == Status::STATUS_CANCELING; }

void ServerGoalHandleBase::Execute() { server_->Execute(*entry_); }

void ServerGoalHandleBase::Finish(int8_t status, ros2_compat::MessagePtr result) {
  server_->Finish(*entry_, status, std::move(result));
}

int8_t ServerGoalHandleBase::Status() const { return server_->StatusOf(*entry_); }

}  // namespace rclcpp_action
