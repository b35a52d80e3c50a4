/*
 * Plays the controller's UDP side on loopback addresses: it sends state and error packets at a set
 * pace and logs and checks the commands that come in. tick() sends what is due and re-arms the
 * timer; in lock step an incoming command also triggers it. An incoming datagram goes through
 * receiveOn(), take(), record() and check() before the hook sees it. The mutex guards the log, the
 * counters and the id and step checks that other threads read or set. The pacer's timer is used
 * without it, so calls that restart the pacer must not run concurrently with the io_context's
 * handlers.
 */
#include "support/fake_udp.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kelmon_test {
namespace {

using asio::ip::udp;

// An 8-byte id and seven doubles: 8 + 7 * 8 = 64.
constexpr std::size_t kJointCommandSize = 64;
// An 8-byte id, sixteen doubles, one flag byte and one more double: 8 + 128 + 1 + 8 = 145.
constexpr std::size_t kCartesianCommandSize = 145;
// How long after a motion's end a command with the next id due is still accepted; see check().
constexpr auto kOvertakenGrace = std::chrono::milliseconds(100);
// After a link cut: until the library has learnt of it, its loop goes on.
constexpr auto kLinkCutGrace = std::chrono::milliseconds(1000);

// "127.0.0.N" with its third byte replaced.
std::string onSubnet(const std::string& controllerAddress, int third) {
  const std::string n = controllerAddress.substr(controllerAddress.rfind('.') + 1);
  return "127.0." + std::to_string(third) + "." + n;
}

constexpr int kCommandReceiveBuffer = 4 << 20;

// The kernel's arrival time of the datagram last received on `socket`; the first call switches
// the time stamps on (and finds none).
std::chrono::system_clock::time_point arrivalOfLast(udp::socket& socket) {
  timespec stamp{};
  // On failure the result is the clock's epoch, which check() sees as earlier than any motion's
  // start or end.
  if (::ioctl(socket.native_handle(), SIOCGSTAMPNS, &stamp) != 0) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

udp::socket boundSocket(asio::io_context& io, const std::string& address) {
  udp::socket socket(io, udp::v4());
  // Port 0 lets the system pick a free port; local_endpoint() tells which one it was.
  socket.bind({asio::ip::make_address_v4(address), 0});
  return socket;
}

std::uint64_t readU64(const char* bytes) {
  std::uint64_t value = 0;
  // Little-endian: starts at the last byte, so 01 02 00 ... gives 0x0201 = 513. The cast to
  // unsigned char keeps bytes of 0x80 and above from being sign-extended into the higher bits.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

double readDouble(const char* bytes) {
  const std::uint64_t bits = readU64(bytes);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::string leU64(std::uint64_t value) {
  std::string bytes;
  // The lowest byte goes first: 258 becomes 02 01 and six zero bytes. readU64() is the inverse.
  for (int i = 0; i < 8; ++i, value >>= 8) bytes.push_back(static_cast<char>(value & 0xFF));
  return bytes;
}

std::string leDoubles(const std::vector<double>& values) {
  std::string bytes;
  for (const double value : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bytes += leU64(bits);
  }
  return bytes;
}

std::string FakeController::errorPacket(const std::vector<int>& flags) {
  std::string packet(20, '\0');
  // Each flag is a byte index, so {0, 3} sets the first and fourth byte. at() throws for an index
  // outside 0 to 19, negative ones included.
  for (const int flag : flags) packet.at(static_cast<std::size_t>(flag)) = 1;
  return packet;
}

// Members are initialised in declaration order, so `foreign_address_` must be declared before
// `foreign_socket_`, and `state_` before `marker_source_`, which takes its endpoint.
FakeUdp::FakeUdp(asio::io_context& io, const std::string& controllerAddress,
                 udp::socket commandSocket)
    : io_(io),
      library_address_(onSubnet(controllerAddress, 1)),
      foreign_address_(onSubnet(controllerAddress, 2)),
      command_{std::move(commandSocket), UdpSource::command},
      state_{boundSocket(io, controllerAddress), UdpSource::state},
      foreign_socket_(boundSocket(io, foreign_address_)),
      marker_source_(state_.socket.local_endpoint()),
      timer_(io) {
  // Room for a backlog of commands while this thread is held up on a loaded machine (the
  // system caps the size).
  asio::error_code ignored;
  command_.socket.set_option(asio::socket_base::receive_buffer_size(kCommandReceiveBuffer),
                             ignored);
  // Done before the first receive is started, so that time stamping is already on when take() asks
  // for an arrival time.
  arrivalOfLast(command_.socket);
  arrivalOfLast(state_.socket);
  receiveOn(command_);
  receiveOn(state_);
}

// Clearing both flags before the restart leaves the timer cancelled and not re-armed. Closing the
// sockets aborts the pending receives, which ends the loops in receiveOn().
void FakeUdp::close() {
  motion_ = false;
  stopPublishing();
  std::error_code ignored;
  command_.socket.close(ignored);
  state_.socket.close(ignored);
  foreign_socket_.close(ignored);
}

void FakeUdp::setStateErrors(const std::vector<int>& flags) {
  errors_ = FakeController::errorPacket(flags);
}

// Port 0 turns the error packets off. The pacer restarts because pacing() depends on this port
// during a motion.
void FakeUdp::setErrorDestination(unsigned short port) {
  error_destination_ = port;
  restartPacer();
}

// Queues `count` copies, one used up per packet of that stream. After (withheld, 2) and then
// (delayed, 1), the next two packets are dropped and the third goes out late.
void FakeUdp::alterPackets(Stream stream, StateAlteration alteration, std::size_t count) {
  std::deque<StateAlteration>& alterations =
      stream == Stream::state ? state_alterations_ : error_alterations_;
  alterations.insert(alterations.end(), count, alteration);
}

void FakeUdp::injectErrorFlags(const std::vector<int>& flags, std::size_t count) {
  injected_errors_.insert(injected_errors_.end(), count, FakeController::errorPacket(flags));
}

std::string FakeUdp::nextStatePacket() {
  const bool motionErrors = motion_ && !motion_errors_.empty();
  // The counter goes up even if emit() then withholds the packet, so the receiver sees a gap.
  // Errors raised during a motion replace the standing ones instead of adding to them.
  std::string packet = leU64(++ts_) + (motionErrors ? motion_errors_ : errors_);
  if (!source_) {
    for (const auto& field : fields_) packet += field.second;
    return packet;
  }
  std::map<std::string, std::string> fields;
  source_(fields);
  // Fixed fields are written after the source has run, so they win over a source value of the same
  // name. The map then puts the packet's fields in order of their names.
  for (const auto& field : fields_) fields[field.first] = field.second;
  for (const auto& field : fields) packet += field.second;
  return packet;
}

void FakeUdp::sendStatePacket() { emit(Stream::state, nextStatePacket(), true); }

void FakeUdp::sendErrorPacket(bool opensCycle) {
  std::string packet(20, '\0');
  // Injected packets go first, one per error packet, and then the motion's errors; with neither,
  // all flags are zero.
  if (!injected_errors_.empty()) {
    packet = injected_errors_.front();
    injected_errors_.pop_front();
  } else if (!motion_errors_.empty()) {
    packet = motion_errors_;
  }
  emit(Stream::error, std::move(packet), opensCycle);
}

// Error packets leave through the command socket, state packets through the state socket.
void FakeUdp::emit(Stream stream, std::string packet, bool opensCycle) {
  const bool state = stream == Stream::state;
  std::deque<StateAlteration>& alterations = state ? state_alterations_ : error_alterations_;
  udp::socket& socket = state ? state_.socket : command_.socket;
  const unsigned short port = state ? state_destination_ : error_destination_;
  std::optional<StateAlteration> alteration;
  // Taken off the queue before the silence and port checks below, so alterations count packets
  // due, not packets sent.
  if (!alterations.empty()) {
    alteration = alterations.front();
    alterations.pop_front();
  }
  if (silent_ || (!state && error_packets_silent_) || alteration == StateAlteration::withheld ||
      port == 0) {
    return;
  }
  if (alteration == StateAlteration::shortened) packet.pop_back();
  if (alteration == StateAlteration::lengthened) packet.append(8, '\0');
  // Also true without an alteration, since an empty optional equals no value.
  if (alteration != StateAlteration::delayed) {
    sendNow(socket, packet, port, opensCycle);
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, packet_delay_);
  // The handler holds the timer's shared_ptr, because destroying the timer would cancel the wait.
  // The socket may have been closed in the meantime, hence the is_open() check.
  timer->async_wait([this, timer, &socket, packet, port, opensCycle](const std::error_code& error) {
    if (!error && socket.is_open()) sendNow(socket, packet, port, opensCycle);
  });
}

void FakeUdp::sendNow(udp::socket& socket, const std::string& packet, unsigned short port,
                      bool opensCycle) {
  if (cut_) return;  // also a delayed packet whose time came during the cut
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (opensCycle) {
      // The previous cycle counts as unanswered only when the next one opens, so a packet still
      // waiting for its command isn't counted yet.
      if (awaiting_command_) ++unanswered_;
      awaiting_command_ = true;
      last_packet_ = std::chrono::steady_clock::now();
    }
    if (&socket == &state_.socket && packet.size() >= 8) {
      // Keeps the log bounded by dropping the oldest entry. The time logged is that of the actual
      // send, also for a delayed packet.
      if (sent_state_packets_.size() == FakeController::kSentStatePacketsKept) {
        sent_state_packets_.pop_front();
      }
      sent_state_packets_.push_back({readU64(packet.data()), std::chrono::steady_clock::now()});
    }
  }
  std::error_code ignored;
  socket.send_to(asio::buffer(packet), {asio::ip::make_address_v4(library_address_), port}, 0,
                 ignored);
}

void FakeUdp::startPublishing(std::optional<long> requestedInterval) {
  publishing_ = true;
  requested_period_ = std::chrono::milliseconds(requestedInterval.value_or(1));
  restartPacer();
}

void FakeUdp::stopPublishing() {
  publishing_ = false;
  restartPacer();
}

// Starts the id and step checks afresh but keeps the earlier motion's next id, for commands that
// arrived before this start and are handled after it. Without a plant there is no step reference,
// and the first joint command sets it.
void FakeUdp::beginMotion() {
  motion_ = true;
  motion_errors_.clear();
  std::optional<std::vector<double>> plant;
  // Called before the mutex is taken, so the callback may use this object's locking methods.
  if (plant_) plant = plant_();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    earlier_motion_ = EarlierMotion{std::chrono::system_clock::now(), expected_id_};
    expected_id_ = 2;
    step_reference_ = std::move(plant);
  }
  restartPacer();
}

void FakeUdp::setJointStepLimit(double radians) {
  std::lock_guard<std::mutex> lock(mutex_);
  joint_step_limit_ = radians;
}

void FakeUdp::endMotion() { endMotion(kOvertakenGrace); }

void FakeUdp::endMotionByLinkCut() { endMotion(kLinkCutGrace); }

void FakeUdp::endMotion(std::chrono::milliseconds overtakenGrace) {
  motion_ = false;
  motion_end_ = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    overtaken_grace_ = overtakenGrace;
  }
  motion_errors_.clear();
  restartPacer();
}

// Returns false and changes nothing outside a motion. Otherwise the flags stay set until the
// motion ends or another one begins.
bool FakeUdp::raiseMotionErrors(const std::vector<int>& flags) {
  if (!motion_) return false;
  motion_errors_ = FakeController::errorPacket(flags);
  return true;
}

bool FakeUdp::pacing() const { return publishing_ || (motion_ && error_destination_ != 0); }

void FakeUdp::restartPacer() {
  // cancel() can't recall a handler that is already queued to run. The new generation makes such a
  // handler do nothing, so two timer chains never run side by side.
  ++timer_generation_;
  timer_.cancel();
  if (!pacing()) return;
  // A positive period in `publication_` takes precedence over the interval asked for.
  period_ = publication_.period.count() > 0
                ? std::chrono::steady_clock::duration(publication_.period)
                : std::chrono::steady_clock::duration(requested_period_);
  next_due_ = std::chrono::steady_clock::now();
  tick();
}

void FakeUdp::tick() {
  // A published stream opens the cycle; a motion's error packet goes beside it.
  if (publishing_) sendStatePacket();
  // When both streams run, only the state packet opens the cycle; otherwise each pair would count
  // as two cycles, one of them unanswered.
  if (motion_ && error_destination_ != 0) sendErrorPacket(!publishing_);
  // take() also calls this in lock step, while a wait is still pending; the new number retires
  // that wait.
  const std::uint64_t generation = ++timer_generation_;
  if (publication_.pace == Publication::Pace::lockStep) {
    // Sends the next packet even if no command arrives, so a lost command doesn't stop the
    // exchange.
    timer_.expires_after(publication_.lockStepFallback);
  } else {
    // If a tick due at 10 ms with a 1 ms period runs at 13 ms, the next ones are due at 11, 12 and
    // 13 ms and follow at once until the schedule is met.
    next_due_ += period_;  // absolute: a late packet does not delay the ones after it
    timer_.expires_at(next_due_);
  }
  timer_.async_wait([this, generation](const std::error_code& error) {
    if (!error && pacing() && generation == timer_generation_) tick();
  });
}

// Goes round the silence flags, the alterations and the cycle count; only a cut stops it. Unlike
// sendNow(), it throws if the send fails.
void FakeUdp::sendDatagram(const std::string& bytes, unsigned short port, UdpSource from) {
  if (cut_) return;
  udp::socket& socket = from == UdpSource::command ? command_.socket
                        : from == UdpSource::state ? state_.socket
                                                   : foreign_socket_;
  socket.send_to(asio::buffer(bytes), {asio::ip::make_address_v4(library_address_), port});
}

// The marker joins the command socket's queue behind the datagrams already there, so once it is
// taken, those have been handled. Pass the returned number to waitForIntake().
std::uint64_t FakeUdp::sendIntakeMarker() {
  state_.socket.send_to(asio::buffer("m", 1), command_.socket.local_endpoint());
  return ++markers_sent_;
}

void FakeUdp::receiveOn(Receiver& receiver) {
  receiver.socket.async_receive_from(
      asio::buffer(receiver.inbox), receiver.source,
      [this, &receiver](const std::error_code& error, std::size_t length) {
        // An aborted receive or a closed socket ends the loop; after other errors it goes on
        // listening. The next receive starts only after take() returns, because it reuses the same
        // inbox and source.
        if (error == asio::error::operation_aborted || !receiver.socket.is_open()) return;
        if (!error) take(receiver, length);
        receiveOn(receiver);
      });
}

void FakeUdp::setCut(bool cut) {
  cut_ = cut;
  (cut ? cut_began_ : cut_ended_) = std::chrono::system_clock::now();
}

void FakeUdp::take(Receiver& receiver, std::size_t length) {
  // Recognised by its source address and handled before the cut check, so markers get through
  // during a cut and don't appear among the commands.
  if (receiver.port == UdpSource::command && receiver.source == marker_source_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++markers_taken_;
    }
    changed_.notify_all();
    return;
  }
  // Lost or not by the kernel's arrival, not by when this thread gets to it: behind on a loaded
  // machine, it takes in during a cut what arrived before it, and after it what arrived during it.
  const auto arrived = arrivalOfLast(receiver.socket);
  // With a cut from 10 s to 20 s, a datagram that arrived at 9 s is kept even if handled at 12 s,
  // and one that arrived at 15 s is lost even if handled at 25 s.
  if (arrived >= cut_began_ && (cut_ || arrived < cut_ended_)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++swallowed_;
    last_swallowed_arrival_ = arrived;
    return;
  }
  const bool onCommandPort = receiver.port == UdpSource::command;
  // A dropped command is still logged and checked, but it doesn't reach the hook or trigger a
  // lock-step packet.
  const bool dropped = onCommandPort && commands_to_drop_ > 0;
  if (dropped) --commands_to_drop_;
  record(receiver, length, dropped, arrived);
  const bool lockStep = publication_.pace == Publication::Pace::lockStep;
  if (onCommandPort && !dropped && pacing() && lockStep) tick();
}

void FakeUdp::record(Receiver& receiver, std::size_t length, bool dropped,
                     std::chrono::system_clock::time_point arrived) {
  ReceivedCommand command;
  command.arrived = arrived;
  command.receivedOn = receiver.port;
  command.dropped = dropped;
  command.bytes.assign(receiver.inbox.data(), length);
  command.sourceAddress = receiver.source.address().to_string();
  command.sourcePort = receiver.source.port();
  command.time = std::chrono::steady_clock::now();
  const char* bytes = receiver.inbox.data();
  // A datagram under 8 bytes has no id to read; it is still logged with its bytes.
  if (length >= 8) command.id = readU64(bytes);
  if (length == kCartesianCommandSize) {
    command.cartesian = true;
    // Offsets follow the layout: the doubles fill bytes 8 to 135, the flag is byte 136 and the
    // last double starts at 137.
    for (int i = 0; i < 16; ++i) command.values.push_back(readDouble(bytes + 8 + 8 * i));
    command.psiValid = bytes[136] != 0;
    command.psi = readDouble(bytes + 137);
  } else {
    // Reads whole doubles only, so up to seven leftover bytes are ignored here; check() reports
    // the odd length.
    for (std::size_t at = 8; at + 8 <= length; at += 8) {
      command.values.push_back(readDouble(bytes + at));
    }
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiver.port == UdpSource::command) {
      if (last_packet_) command.sinceLastPacket = command.time - *last_packet_;
      awaiting_command_ = false;
      check(command);
    }
    commands_.push_back(command);
  }
  changed_.notify_all();
  // Runs after the mutex is released, so the hook may call commands() and the other locking
  // methods.
  if (receiver.port == UdpSource::command && !dropped && hook_) hook_(command);
}

// The caller must hold the mutex. Findings are only collected as text; the command is logged
// either way.
void FakeUdp::check(const ReceivedCommand& command) {
  const std::size_t length = command.bytes.size();
  const std::string where = "datagram " + std::to_string(checked_++);
  // A datagram sent before the "stop_move" that ended the motion may be handled after it.
  const bool overtaken =
      motion_end_ &&
      (command.arrived <= *motion_end_ ||
       (command.id == expected_id_ && command.arrived - *motion_end_ < overtaken_grace_));
  // With a grace of 100 ms, the next id due is accepted 40 ms after the end but reported at 150
  // ms. A command that arrived before the end is accepted whatever its id.
  if (!motion_ && !overtaken) violations_.push_back(where + ": outside a motion");
  if (length != kJointCommandSize && length != kCartesianCommandSize) {
    violations_.push_back(where + ": " + std::to_string(length) + " bytes");
  }
  if (length < 8) return;
  // A datagram sent before this motion began, handled after its "start_move" by a reader
  // that fell behind, goes on the earlier motion's ids.
  const bool earlier = earlier_motion_ && command.arrived < earlier_motion_->began;
  // A reference, so that the line that sets the next id advances the right motion's count.
  std::uint64_t& expected = earlier ? earlier_motion_->expected_id : expected_id_;
  if (command.id != expected) {
    violations_.push_back(where + ": id " + std::to_string(command.id) + " where " +
                          std::to_string(expected) + " was due");
  }
  // Follows the id received, not the one expected, so one gap gives one violation: 2, 3, 5, 6
  // reports only the 5.
  expected = command.id + 1;
  // Late commands of the earlier motion are left out, as they would overwrite this motion's step
  // reference.
  if (length == kJointCommandSize && !earlier) checkStep(command, where);
}

void FakeUdp::checkStep(const ReceivedCommand& command, const std::string& where) {
  if (step_reference_) {
    const std::size_t joints = std::min(step_reference_->size(), command.values.size());
    double largest = 0.0;
    for (std::size_t j = 0; j < joints; ++j) {
      const double step = std::fabs(command.values[j] - (*step_reference_)[j]);
      // Written as a negation so that a NaN step gets in too; it becomes infinity, which no later
      // step can replace with a smaller value.
      if (!(step <= largest))
        largest = std::isnan(step) ? std::numeric_limits<double>::infinity() : step;
    }
    if (!(largest <= joint_step_limit_)) {
      violations_.push_back(where + ": joint step " + std::to_string(largest) +
                            " rad where at most " + std::to_string(joint_step_limit_));
    }
  }
  // Moves on even after a violation, so each command is measured against the one before it. With a
  // limit of 0.01, the joint values 0.500, 0.505, 0.530, 0.531 give one report, for 0.530.
  step_reference_ = command.values;
}

void FakeUdp::resetIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_id_ = 2;
}

std::vector<ReceivedCommand> FakeUdp::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeUdp::commandViolations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

std::size_t FakeUdp::unansweredPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unanswered_;
}

std::vector<SentStatePacket> FakeUdp::sentStatePackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied oldest first.
  return {sent_state_packets_.begin(), sent_state_packets_.end()};
}

std::size_t FakeUdp::swallowedDatagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return swallowed_;
}

std::chrono::system_clock::time_point FakeUdp::lastSwallowedArrival() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_swallowed_arrival_;
}

bool FakeUdp::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts all logged datagrams since construction, including dropped ones and those received on
  // the state port. Returns false on timeout.
  return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool FakeUdp::waitForIntake(std::uint64_t marker, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return markers_taken_ >= marker; });
}

}  // namespace kelmon_test
