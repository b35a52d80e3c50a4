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

}  // namespace kelmon_test
