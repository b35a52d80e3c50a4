/*
 * Sends raw bytes over one TCP link and blocks the sender until an answer, a loss of the link or
 * the time-out. Answers and losses are recorded under answer_mutex_, and answer_cv_ wakes the
 * sender. An earlier answer has to be cleared before the send, since sendData does not forget it
 * and would end its wait at once.
 */
#include "network/knetwork_base.h"

#include <string_view>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"

namespace tarvo {

using internal::ApiErrorCode;

KNetworkBase::KNetworkBase() = default;

KNetworkBase::KNetworkBase(const std::string& remoteIp, int port)
    : remote_ip_(remoteIp), port_(port) {}

KNetworkBase::~KNetworkBase() { client_.stop(); }

void KNetworkBase::config(const std::string& remoteIp, int port) {
  remote_ip_ = remoteIp;
  port_ = port;
  _bind();
}

void KNetworkBase::start(std::error_code& ec) {
  if (isConnected()) return;
  ec.clear();
  if (client_.start(remote_ip_, port_)) ec = ApiErrorCode::networkConnection;
}

void KNetworkBase::stop() { client_.stop(); }

bool KNetworkBase::isConnected() const { return client_.isUp(); }

void KNetworkBase::sendData(const char* data, unsigned long len, std::error_code& ec) {
  std::unique_lock<std::mutex> lock(answer_mutex_);
  // Taken before the send, so that a loss between the send and the wait still counts: 2 here and 3
  // at the wait end it at once.
  const std::uint64_t losses = link_losses_;
  lock.unlock();
  if (client_.send(std::string_view(data, len))) {
    ec = ApiErrorCode::networkConnection;
    return;
  }
  lock.lock();
  const bool ended = answer_cv_.wait_for(
      lock, internal::boundedWait(internal::LinkTimeouts::current().transferAnswer),
      [&] { return answered_ || link_losses_ != losses; });
  if (!ended) {
    ec = ApiErrorCode::fileSendTimeout;
  } else if (!answered_ || !answer_ok_) {
    ec = ApiErrorCode::fileSendFailed;
  }
}

void KNetworkBase::clearAnswer() {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  answered_ = false;
  answer_ok_ = false;
}

void KNetworkBase::recordAnswer(bool ok) {
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    answered_ = true;
    answer_ok_ = ok;
  }
  answer_cv_.notify_all();
}

void KNetworkBase::recordLinkLoss() {
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    ++link_losses_;
  }
  answer_cv_.notify_all();
}

}  // namespace tarvo
