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
// closing waits for the change to end, at most changeBound(), but on a link's I/O thread,
// which the change may be waiting for, it waits for nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // under way, then claims the receiver for the loop, unless it is not receiving or another
  // loop holds it.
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
  // A closing kept for the start closes the socket at its end, RealtimeStateException then.
  template <typename Start>
  void startUnlessReceived(const std::set<std::string>& names, spdlog::logger* logger,
                           Start&& start) {
    if (!beginStart(names, logger)) return;
    try {
      start();
    } catch (...) {
      endChange();
      throw;
    }
    if (endChange()) throwClosed();
  }
  // Ends a received stream as a change: `unpublish` (the request that ends the controller's
  // stream, its failure ignored), then the socket closed. Nothing when it is not received.
  enum class Stop { done, loopReads, changeUnderWay };
  template <typename Unpublish>
  Stop stopUnlessLoopReads(Unpublish&& unpublish) {
    const Change begun = beginStop();
    if (begun == Change::loopReads) return Stop::loopReads;
    if (begun == Change::underWay) return Stop::changeUnderWay;
    if (begun == Change::marked) {
      try {
        unpublish();
      } catch (...) {  // the socket is closed regardless
      }
      endChange(true);
    }
    return Stop::done;
  }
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
  enum class Change { marked, notReceived, loopReads, underWay };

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
  // Marks a stop of a received stream, which is no longer received from here.
  Change beginStop();
  // Ends the mark, closing the socket with `close` or when a closing was kept for the change:
  // whether it was kept.
  bool endChange(bool close = false) noexcept;
  [[noreturn]] static void throwClosed();

  std::atomic<bool> receiving_{false};
  std::atomic<std::uint64_t> decoded_{0};
  std::atomic<bool> loopReads_{false};
  std::mutex accessMutex_;  // over the application's accesses, the mark and a loop's claim
  std::condition_variable changeEnded_;
  bool changing_ = false;   // a start or a stop of the stream is under way
  bool closeKept_ = false;  // a closing came meanwhile that could not wait for it
  internal::StateRecipe recipe_;
  mutable std::mutex mutex_;  // over the recipe's values
};

}  // namespace tarvo
