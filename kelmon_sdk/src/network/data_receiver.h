// The receiver of the controller's state stream: the caller picks a recipe of catalogue
// fields, the controller sends one packet per control cycle, and each packet read is decoded
// into a table of latest values. Packets are read on the caller's thread; the values, and the
// count of packets decoded, may be read from any thread while they are decoded.
//
// A real-time loop on state data claims the receiver for as long as it reads it: the
// application's reads, the stream's starts and stops and the receiver's closing are refused
// meanwhile, and serialised with each other and with the claim.
//
// A start or a stop of the stream makes requests on the controller's links, and a start of the
// robot's waits for the real-time link's handler: it runs with no lock held, marked as a
// change under way. Reads see the stream not received meanwhile; another start, stop or
// closing, and a loop's claim, waits for the change to end, at most changeBound(), but on a
// link's I/O thread, which the change may be waiting for, it waits for nothing. What cannot
// wait is refused (a start, a claim) or kept for the change (a stop, a closing), which carries
// it out at its end.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/state_recipe.h"
#include "network/udp_service.h"

namespace spdlog {
class logger;
}

namespace tarvo {

class DataReceiver : public UdpService {
 public:
  DataReceiver();
  // Stops.
  ~DataReceiver() override;

  // The fields "ts", "errors" and `names` for an arm of `dof` axes (6 and 5 their own
  // catalogues, any other count the 7-axis one), every value zero. Returns 0, or -1 with
  // nothing changed when a name is not in that catalogue or the packet would exceed 1052
  // bytes. Not while packets are decoded: within whileNoLoopReads.
  int setRecipe(const std::set<std::string>& names, unsigned short dof);

  // Closes the socket; not receiving.
  void stop() override;

  // Reads datagrams until one at least as long as the recipe's packet comes within `timeout`,
  // decodes it from its start and returns its length; shorter ones are skipped. 0: nothing new
  // came (a zero time-out reads through what is queued). The lowest set error flag of the
  // decoded packet raises RealtimeMotionException, every field holding that packet's value.
  std::size_t updateOnce(std::chrono::nanoseconds timeout);
  // Drops every datagram already waiting, without waiting and without decoding.
  void flush();
  // Waits for the first packet that decodes, then is receiving. None within the time-out of
  // LinkTimeouts (3 s) raises RealtimeStateException.
  void waitForReceiver();
  bool isReceiving() const;
  // Packets decoded since construction, by whichever thread reads them: a loop that does not
  // read the stream itself hears the controller through it.
  std::uint64_t decodedPackets() const noexcept { return decoded_.load(); }

  // On the thread that starts a loop on state data: waits for an access of whileNoLoopReads
  // and for a change under way (as a stop does), then claims the receiver for the loop, unless
  // it is not receiving (a change still under way included) or another loop holds it.
  enum class LoopClaim { taken, notReceiving, held };
  LoopClaim claimForLoop();
  // On the loop's thread, after its last read.
  void releaseLoop() noexcept { loopReads_.store(false); }
  bool loopReads() const noexcept { return loopReads_.load(); }
  // Runs `access`, a read of packets, unless a loop has claimed the receiver: false then,
  // nothing done.
  template <typename Access>
  bool whileNoLoopReads(Access&& access) {
    std::lock_guard<std::mutex> lock(accessMutex_);
    if (loopReads_.load()) return false;
    access();
    return true;
  }
  // The same for a read of the application: throwLoopReads when refused.
  template <typename Read>
  void readWhileNoLoopReads(Read&& read) {
    if (!whileNoLoopReads(std::forward<Read>(read))) throwLoopReads();
  }
  // RealtimeStateException for an access refused while a loop reads.
  [[noreturn]] static void throwLoopReads();
  // Runs `start` (it sets the recipe and waits for the first packet) as a change, unless the
  // stream is received already, by a loop included: then a start for the same `names` does
  // nothing and one for others raises RealtimeStateException, each with an ERROR line through
  // `logger` (null: none). Beside a change it cannot wait for, RealtimeStateException at once.
  // A stop kept for the start is carried out at its end, whatever `start` did, and so is a
  // closing, the socket closed: RealtimeStateException then, unless `start` failed first.
  template <typename Start>
  void startUnlessReceived(const std::set<std::string>& names, spdlog::logger* logger,
                           Start&& start) {
    if (!beginStart(names, logger)) return;
    try {
      start();
    } catch (...) {
      endStart();
      throw;
    }
    throwIfKept(endStart());
  }
  // Ends a received stream as a change: `unpublish` (the request that ends the controller's
  // stream, its failure ignored), then the socket closed. Nothing when it is not received, or
  // beside a stop it cannot wait for, which ends the stream. Beside a start it cannot wait for,
  // the stop is kept for that start, which carries it out at its end (`unpublish` on the
  // start's thread).
  enum class Stop { done, loopReads, kept };
  Stop stopUnlessLoopReads(const std::function<void()>& unpublish);
  // Closes the socket, no stream received, unless a loop reads it: false then. Beside a change
  // it cannot wait for, that change closes it at its end.
  bool closeUnlessLoopReads();
  // The longest a start or a stop of the stream may take: its requests, the robot's pause
  // before the real-time link, the link's start and the first packet.
  static std::chrono::nanoseconds changeBound();

  // The names of the last recipe taken.
  const std::set<std::string>& getRecipesSet() const;
  // The length of the recipe's packet: shorter datagrams are not decoded.
  std::size_t packetSize() const;

  // Copies the value of `name` and returns 0 when it is in the recipe and holds a T; -1
  // otherwise. RealtimeStateException while disconnected. T is one of std::uint8_t,
  // std::uint64_t, double, std::array<double, N> for N of 5, 6, 7, 16, std::array<bool, 7>.
  template <typename T>
  int getData(const std::string& name, T& value) const;
  // The elements of an array-of-doubles field and 0; -1 and `values` empty for any other
  // field or name. RealtimeStateException while disconnected.
  int getDataAsVector(const std::string& name, std::vector<double>& values) const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  enum class Change { marked, notReceived, loopReads, kept };
  enum class Under { nothing, start, stop };  // the change under way
  enum class Kept { nothing, stop, closing };

  void _handle_msg(std::string_view packet);
  void throwUnlessConnected() const;
  static void receivedAlready(const std::set<std::string>& names,
                              const std::set<std::string>& received, spdlog::logger* logger);
  // Under the lock: waits for a change under way to end, within changeBound, at once on a
  // link's I/O thread; false when one is still under way.
  bool awaitNoChange(Lock& lock);
  // Marks a start, true; false when the stream is received already (its answer given).
  // RealtimeStateException beside a change it cannot wait for.
  bool beginStart(const std::set<std::string>& names, spdlog::logger* logger);
  // Marks a stop of a received stream, which is no longer received from here; or keeps it for
  // a start it cannot wait for.
  Change beginStop(const std::function<void()>& unpublish);
  // Ends a start's mark: a stop kept for it carried out (no lock held), the socket closed when
  // a stop or a closing was kept. What was kept, a closing first.
  Kept endStart() noexcept;
  // The controller's stream ended by `unpublish`, its failure ignored.
  static void unpublishGuarded(const std::function<void()>& unpublish) noexcept;
  // Ends the mark, closing the socket with `close` or when a closing was kept for the change:
  // whether it was kept.
  bool endChange(bool close) noexcept;
  static void throwIfKept(Kept kept);

  std::atomic<bool> receiving_{false};
  std::atomic<std::uint64_t> decoded_{0};
  std::atomic<bool> loopReads_{false};
  std::mutex accessMutex_;  // over the application's accesses, the mark and a loop's claim
  std::condition_variable changeEnded_;
  Under change_ = Under::nothing;
  bool closeKept_ = false;          // a closing came meanwhile that could not wait for it
  std::function<void()> stopKept_;  // the unpublish of a stop that could not wait for a start
  internal::StateRecipe recipe_;
  mutable std::mutex mutex_;  // over the recipe's values
};

}  // namespace tarvo
