#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "support/eventually.h"
#include "support/fake_controller.h"
#include "support/loopback_claim.h"

namespace kelmon_test {

// With a backlog of 0 a listener queues one connection; one that is never accepted fills the
// queue, and the kernel then drops every further connection request unanswered.
struct UnresponsiveController::Sockets {
  Sockets()
      : claim(claimLoopbackAddress(io, {FakeController::kMainPort, FakeController::kTransferPort},
                                   0)) {
    for (const asio::ip::tcp::acceptor& listener : claim.listeners) {
      fillers.emplace_back(io).connect(listener.local_endpoint());
    }
  }

  asio::io_context io;
  LoopbackClaim claim;
  std::vector<asio::ip::tcp::socket> fillers;
};

UnresponsiveController::UnresponsiveController() : sockets_(std::make_unique<Sockets>()) {}

UnresponsiveController::~UnresponsiveController() = default;

const std::string& UnresponsiveController::address() const { return sockets_->claim.address; }

std::size_t UnresponsiveController::droppedRequests(unsigned short port) const {
  for (asio::ip::tcp::acceptor& listener : sockets_->claim.listeners) {
    if (listener.local_endpoint().port() != port) continue;
    // The socket's drop counter, which a listener raises for each request it cannot queue.
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t size = sizeof memory;
    if (::getsockopt(listener.native_handle(), SOL_SOCKET, SO_MEMINFO, memory.data(), &size) != 0) {
      throw std::runtime_error("SO_MEMINFO failed");
    }
    return memory[SK_MEMINFO_DROPS];
  }
  throw std::invalid_argument("no listener on port " + std::to_string(port));
}

bool UnresponsiveController::waitForDroppedRequests(unsigned short port, std::size_t seen,
                                                    std::chrono::milliseconds timeout) const {
  return eventually([&] { return droppedRequests(port) > seen; }, timeout);
}

}  // namespace kelmon_test
