// Calls a service. Responses are delivered by the executor that serves the client's group.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rmw/types.h"
#include "ros2_compat/executable.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp {

namespace detail {

// Couples a future with the number of its request, so that a caller who stops waiting can still
// pass request_id to remove_pending_request.
template <typename FutureT>
struct FutureAndRequestId {
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id) : future(std::move(impl)), request_id(req_id) {}

  // With std::future the result can be taken once and valid() is false afterwards; with
  // std::shared_future it can be read repeatedly.
  auto get() { return future.get(); }
  bool valid() const noexcept { return future.valid(); }
  void wait() const { future.wait(); }
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
    return future.wait_for(timeout);
  }
  template <class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration>& time) const {
    return future.wait_until(time);
  }
};

}  // namespace detail

// The part of a client that does not depend on the service type. It deals in MessagePtr and
// sequence numbers, and leaves it to Complete() to match a response to its request and restore the
// type.
class ClientBase : public ros2_compat::Executable {
 public:
  ClientBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
             const ros2_compat::ServiceTypeSupport& type, const rmw_qos_profile_t& qos_profile,
             CallbackGroup::SharedPtr group);
  ~ClientBase() override;

  const char* get_service_name() const { return service_name_.c_str(); }
  bool service_is_ready() const;
  // Waits for a server; a negative time-out waits without limit. False on time-out or
  // shutdown of the context.
  template <typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(
      std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1)) {
    // Any unit is reduced to nanoseconds for the one non-template implementation. The default of
    // -1 ms becomes -1000000 ns, so it stays negative and keeps its meaning.
    return WaitForService(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  bool IsReady(ros2_compat::SteadyTime now, ros2_compat::SteadyTime& wake_at) override;
  std::function<void()> Take(ros2_compat::SteadyTime now) override;

 protected:
  // Sends a request under a new sequence number, after `remember` has stored what is needed
  // to answer it.
  int64_t Send(ros2_compat::MessagePtr request, const std::function<void(int64_t)>& remember);
  // An implementation must expect numbers it no longer knows, since a request can be removed
  // before its response arrives.
  virtual void Complete(int64_t sequence_number, const ros2_compat::MessagePtr& response) = 0;

 private:
  class Queue;
  bool WaitForService(std::chrono::nanoseconds timeout);

  const std::string service_name_;
  const Context::SharedPtr context_;
  const std::shared_ptr<ros2_compat::Transport> transport_;
  const CallbackGroup::SharedPtr group_;
  const std::shared_ptr<Queue> queue_;
  std::unique_ptr<ros2_compat::ClientEndpoint> endpoint_;
  std::mutex send_mutex_;
  int64_t next_sequence_ = 1;
};

template <typename ServiceT>
class Client : public ClientBase {
 public:
  using SharedPtr = std::shared_ptr<Client>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using Promise = std::promise<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;

  struct FutureAndRequestId : detail::FutureAndRequestId<std::future<SharedResponse>> {
    using detail::FutureAndRequestId<std::future<SharedResponse>>::FutureAndRequestId;
    // Moves the result out of this object: its own future is invalid afterwards, while request_id
    // stays usable.
    SharedFuture share() noexcept { return this->future.share(); }
  };
  struct SharedFutureAndRequestId : detail::FutureAndRequestId<SharedFuture> {
    using detail::FutureAndRequestId<SharedFuture>::FutureAndRequestId;
  };

  Client(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
         const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
      : ClientBase(node_base, service_name, ros2_compat::GetServiceTypeSupport<ServiceT>(),
                   qos_profile, std::move(group)) {}

  FutureAndRequestId async_send_request(SharedRequest request) {
    auto promise = std::make_shared<Promise>();
    std::future<SharedResponse> future = promise->get_future();
    // The lambda refers to locals of this call, so Send must run it before returning. The empty
    // second member marks a request without a callback.
    const int64_t id = Send(request, [&](int64_t sequence) { Remember(sequence, {promise, {}}); });
    return FutureAndRequestId(std::move(future), id);
  }

  // `callback` receives the completed shared future, on an executor thread.
  template <typename CallbackT>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT&& callback) {
    auto promise = std::make_shared<Promise>();
    // Shared from the start, because both the caller and the callback read the same result.
    SharedFuture future = promise->get_future().share();
    // std::function needs a copyable target, so a move-only callback does not compile.
    std::function<void(SharedFuture)> on_response(std::forward<CallbackT>(callback));
    const int64_t id = Send(request, [&](int64_t sequence) {
      // The inner lambda holds copies of the future and the callback, because it runs after this
      // call has returned.
      Remember(sequence, {promise, [future, on_response] { on_response(future); }});
    });
    return SharedFutureAndRequestId(std::move(future), id);
  }

  // Forgets a request whose answer is no longer wanted.
  bool remove_pending_request(int64_t request_id) {
    // False means that the request was already answered or removed, or never existed. Erasing the
    // entry destroys its promise, so a caller still waiting on the future gets a std::future_error
    // for a broken promise.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.erase(request_id) > 0;
  }

 protected:
  // Takes the entry out under the lock but fulfils it after the lock is released. The callback may
  // therefore send or remove requests on this client; with pending_mutex_ still held, that would
  // deadlock.
  void Complete(int64_t sequence_number, const ros2_compat::MessagePtr& response) override {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto found = pending_.find(sequence_number);
      // The request was removed in the meantime, so its response is dropped.
      if (found == pending_.end()) return;
      pending = std::move(found->second);
      pending_.erase(found);
    }
    // The caller gets its own copy of the response. The cast relies on the message being a
    // ServiceT::Response. The value is set before the callback runs, so get() inside the callback
    // returns at once.
    pending.promise->set_value(
        std::make_shared<Response>(*static_cast<const Response*>(response.get())));
    if (pending.on_response) pending.on_response();
  }

 private:
  struct Pending {
    std::shared_ptr<Promise> promise;
    std::function<void()> on_response;
  };

  void Remember(int64_t sequence, Pending pending) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Relies on sequence numbers being unique within the client: a repeated one would replace the
    // earlier entry and break its promise.
    pending_[sequence] = std::move(pending);
  }

  std::mutex pending_mutex_;
  // An entry leaves through Complete or remove_pending_request, whichever comes first, so a
  // request is completed at most once.
  std::map<int64_t, Pending> pending_;
};

}  // namespace rclcpp
