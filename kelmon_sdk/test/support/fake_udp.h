// The fake controller's real-time UDP side (FakeController documents it). Runs on the fake's
// I/O thread: every operation but the accessors of what it recorded is called there.
#pragma once

// Standard headers first: asio's configuration depends on what they define.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "support/fake_controller.h"

namespace kelmon_test {

class FakeUdp {
 public:
  // `commandSocket` is bound to the command port of `controllerAddress` (127.0.0.N).
  FakeUdp(asio::io_context& io, const std::string& controllerAddress,
          asio::ip::udp::socket commandSocket);

  const std::string& libraryAddress() const { return library_address_; }
  const std::string& foreignAddress() const { return foreign_address_; }
  unsigned short commandPort() const { return command_.socket.local_endpoint().port(); }
  unsigned short statePort() const { return state_.socket.local_endpoint().port(); }

  void setStateField(const std::string& name, std::string bytes) { fields_[name] = bytes; }
  void clearStateFields() { fields_.clear(); }
  void setStateSource(FakeController::StateSource source) { source_ = std::move(source); }
  void setStateErrors(const std::vector<int>& flags);
  void setStateDestination(unsigned short port) { state_destination_ = port; }
  void setErrorDestination(unsigned short port);
  void alterPackets(Stream stream, StateAlteration alteration, std::size_t count);
  void setPacketDelay(std::chrono::milliseconds delay) { packet_delay_ = delay; }
  void injectErrorFlags(const std::vector<int>& flags, std::size_t count);
  std::size_t pendingAlterations(Stream stream) const {
    return (stream == Stream::state ? state_alterations_ : error_alterations_).size();
  }
  void setSilent(bool silent) { silent_ = silent; }
  void setErrorPacketsSilent(bool silent) { error_packets_silent_ = silent; }
  void sendStatePacket();
  void setPublication(const Publication& publication) { publication_ = publication; }
  // `requestedInterval`: the milliseconds "eci.pub.start" asked for, if any.
  void startPublishing(std::optional<long> requestedInterval);
  void stopPublishing();

  // Motions: the id check restarts at 2; commands outside one are violations.
  void beginMotion();
  void endMotion();
  // The same for a motion whose real-time link was cut: the library's loop may go on for a
  // while until it learns of it.
  void endMotionByLinkCut();
  bool inMotion() const { return motion_; }
  // Flags in every packet of the running motion, until it ends; false outside a motion.
  bool raiseMotionErrors(const std::vector<int>& flags);
  void setCommandHook(FakeController::CommandHook hook) { hook_ = std::move(hook); }
  void setPlantJoints(FakeController::PlantJoints joints) { plant_ = std::move(joints); }
  void setJointStepLimit(double radians);
  void dropCommands(std::size_t count) { commands_to_drop_ += count; }
  // While cut, nothing is sent and every datagram that reaches the sockets is discarded, however
  // late it is taken in; pacing goes on.
  void setCut(bool cut);

  void sendDatagram(const std::string& bytes, unsigned short port, UdpSource from);
  // Sends a marker to the command port from the state socket, behind whatever reached the port
  // before; its number for waitForIntake.
  std::uint64_t sendIntakeMarker();

  // Any thread.
  void resetIds();
  std::vector<ReceivedCommand> commands() const;
  std::vector<std::string> commandViolations() const;
  bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the marker numbered `marker` has been taken in.
  bool waitForIntake(std::uint64_t marker, std::chrono::milliseconds timeout) const;
  std::size_t unansweredPackets() const;
  std::vector<SentStatePacket> sentStatePackets() const;
  std::size_t swallowedDatagrams() const;
  std::chrono::system_clock::time_point lastSwallowedArrival() const;

  void close();

 private:
  // A socket whose every datagram is recorded.
  struct Receiver {
    Receiver(asio::ip::udp::socket socket, UdpSource port)
        : socket(std::move(socket)), port(port) {}

    asio::ip::udp::socket socket;
    UdpSource port;
    std::vector<char> inbox = std::vector<char>(64 * 1024);
    asio::ip::udp::endpoint source;
  };

  void receiveOn(Receiver& receiver);
  // One datagram of `length` bytes received in `receiver`'s inbox.
  void take(Receiver& receiver, std::size_t length);
  void record(Receiver& receiver, std::size_t length, bool dropped,
              std::chrono::system_clock::time_point arrived);
  void check(const ReceivedCommand& command);                                // under mutex_
  void checkStep(const ReceivedCommand& command, const std::string& where);  // under mutex_
  std::string nextStatePacket();
  // Paces the state stream while it is published, else the error packets of a motion.
  bool pacing() const;
  void restartPacer();
  void tick();
  // `opensCycle`: the packet is the one a command answers (unansweredPackets, sinceLastPacket).
  void sendErrorPacket(bool opensCycle);
  // Sends `packet` on `stream` to the library's port of it, altered as the stream's alterations
  // say next.
  void emit(Stream stream, std::string packet, bool opensCycle);
  void sendNow(asio::ip::udp::socket& socket, const std::string& packet, unsigned short port,
               bool opensCycle);
  // Ends the motion; the datagrams that continue its ids within `overtakenGrace` are no
  // violations.
  void endMotion(std::chrono::milliseconds overtakenGrace);

  asio::io_context& io_;
  std::string library_address_;
  std::string foreign_address_;
  Receiver command_;
  Receiver state_;
  asio::ip::udp::socket foreign_socket_;
  // The source of the intake markers: no library sends from there.
  asio::ip::udp::endpoint marker_source_;
  std::uint64_t markers_sent_ = 0;

  std::map<std::string, std::string> fields_;  // sorted by name, as packets carry them
  FakeController::StateSource source_;         // the model's fields, under fields_
  std::string errors_ = std::string(20, '\0');
  std::uint64_t ts_ = 0;
  unsigned short state_destination_ = 0;
  std::deque<StateAlteration> state_alterations_;
  std::deque<StateAlteration> error_alterations_;
  std::chrono::milliseconds packet_delay_{5};
  std::deque<std::string> injected_errors_;  // flags of the next error packets
  std::string motion_errors_;                // flags of the running motion's packets
  bool silent_ = false;
  bool error_packets_silent_ = false;
  bool cut_ = false;
  // The last cut, on the clock of the datagrams' arrival.
  std::chrono::system_clock::time_point cut_began_{};
  std::chrono::system_clock::time_point cut_ended_{};
  std::size_t commands_to_drop_ = 0;
  unsigned short error_destination_ = 0;
  bool motion_ = false;
  // When the last motion ended, on the clock of the datagrams' arrival.
  std::optional<std::chrono::system_clock::time_point> motion_end_;
  FakeController::CommandHook hook_;
  FakeController::PlantJoints plant_;
  Publication publication_;
  bool publishing_ = false;
  std::chrono::milliseconds requested_period_{1};
  std::chrono::steady_clock::duration period_{};
  std::chrono::steady_clock::time_point next_due_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;  // a wait that finds it changed was superseded

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedCommand> commands_;
  std::vector<std::string> violations_;
  std::uint64_t expected_id_ = 2;
  // The last "start_move", on the clock of the datagrams' arrival, and the id the motion
  // before it was due to send next.
  struct EarlierMotion {
    std::chrono::system_clock::time_point began;
    std::uint64_t expected_id = 2;
  };
  std::optional<EarlierMotion> earlier_motion_;
  std::chrono::milliseconds overtaken_grace_{0};
  double joint_step_limit_ = 0.1;
  // The reference of the next joint command's step: the previous one, or the plant's joints
  // at a motion's start; none before either.
  std::optional<std::vector<double>> step_reference_;
  std::size_t checked_ = 0;  // datagrams on the command port
  std::optional<std::chrono::steady_clock::time_point> last_packet_;  // the last one sent
  bool awaiting_command_ = false;  // no command came since the last packet
  std::size_t unanswered_ = 0;
  std::deque<SentStatePacket> sent_state_packets_;  // the last kSentStatePacketsKept
  std::size_t swallowed_ = 0;
  std::chrono::system_clock::time_point last_swallowed_arrival_{};
  std::uint64_t markers_taken_ = 0;
};

}  // namespace kelmon_test
