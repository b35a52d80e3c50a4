// A TCP client that sends raw data and waits for the peer's one answer to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "network/tcp_line_client.h"

namespace tarvo {

class KNetworkBase {
 public:
  KNetworkBase();
  KNetworkBase(const std::string& remoteIp, int port);
  virtual ~KNetworkBase();
  KNetworkBase(const KNetworkBase&) = delete;
  KNetworkBase& operator=(const KNetworkBase&) = delete;

  // Stores the peer and binds the handlers.
  virtual void config(const std::string& remoteIp, int port);
  // Returns at once when connected. Otherwise clears `ec` and connects; 256 when the first
  // attempt fails (the client keeps trying).
  virtual void start(std::error_code& ec);
  virtual void stop();
  bool isConnected() const;
  // Sends `len` bytes and waits for the peer's answer: `ec` stays as it was on "success", -284
  // on "error" or when the link drops during the wait, -285 when no answer comes in time, 256
  // when there is no link to send on.
  virtual void sendData(const char* data, unsigned long len, std::error_code& ec);

 protected:
  virtual void _bind() = 0;

  // Forgets an earlier answer; the next wait takes only an answer recorded after this.
  void clearAnswer();
  // Records the peer's answer and wakes the waiting send.
  void recordAnswer(bool ok);
  // Records the loss of the link and wakes the waiting send.
  void recordLinkLoss();

  std::string remote_ip_;
  int port_ = 0;
  internal::TcpLineClient client_;
  std::mutex answer_mutex_;
  std::condition_variable answer_cv_;
  std::atomic<bool> answer_ok_{false};

 private:
  bool answered_ = false;          // guarded by answer_mutex_
  std::uint64_t link_losses_ = 0;  // guarded by answer_mutex_
};

}  // namespace tarvo
