// An in-process arm controller on loopback for the client library's tests. It speaks the
// controller's TCP protocols: JSON requests and replies (one JSON text and one carriage return
// per message) on port 6666, and optionally on a second JSON port (the "rt" port), and the file
// transfer port 7777. It shares no code with the library under test.
//
// Address: the fake listens on 127.0.0.N, taking the first N in 2..250 where all its ports bind
// (it also holds a UDP socket on 127.0.0.N:6666 as its claim on the address), so that tests in
// parallel processes never collide; address() tells the test which. Everything runs on the
// fake's own I/O thread; every wait is bounded; the destructor stops it all.
//
// Requests. Each received frame is parsed (never compared as text) and logged. Its kind is the
// first of "g", "s", "c", "w" that it carries, its names the members of that object.
// - "g", "s" and "c" with a numeric "id" are answered with the same kind and id:
//   {"g": {name: value, ...}, "id": N}, name by name as scripted. Unscripted, "s" and "c" names
//   answer 0, and "g" names are left out of the answer (the client sees 257), which the log
//   marks as `unscripted`.
// - "w" requests and commands with a text "id" are logged and answered only when a script names
//   them: {"c": {name: value}, "id": text} for a text-id command.
// - Each main link keeps its watches: "w" {topic: true} adds the topic, {topic: false} removes
//   it. A new link, one made again after a drop included, starts with none.
// - "ix.sdk.transferInit" commands also announce the next file on the transfer port.
//
// Scripts, one per (kind, name) and used by both JSON ports (Script below): a value, a function
// of the parameters (or of the parameters and the id, which may answer nothing), a delay, silence
// (the client times out: 263), a missing key (257), raw bytes in place of the answer, closing
// the link, a value held back until the test releases it (ReplyHold), or a sequence of scripts,
// one per request.
//
// Transfer port: reads the announced number of bytes, checks them against the announced length
// and MD5 digest and keeps them (receivedFiles). The verdict sent back follows
// setTransferVerdict: by default {"f":"success"} when length and digest match, else
// {"f":"error"}; or always error, nothing, a dropped link, or raw text.
//
// Real-time UDP (little-endian, no header, length or checksum). The library's side of a test
// binds to libraryAddress(), 127.0.1.N of the same N, so that binds on the controller's port
// numbers never collide; foreignAddress(), 127.0.2.N, is a sender that is not the controller.
// - State packets: "ts" (u64, counting packets from 1), the 20 error flags of setStateErrors,
//   then the fields of setStateField and of a state source (setStateSource) in ascending byte
//   order of their names, each as the bytes the test or the source gives. They go from
//   udpStatePort() of the controller's address to the library's address, at the port
//   "eci.port" {"broadcast_in": port} announces or setStateDestination names (none is sent
//   without one): once (sendStatePacket), or as a stream from
//   "eci.pub.start" (or startPublishing) to "eci.pub.stop" (or stopPublishing), paced as
//   setPublication says: at a rate on absolute times, or lock-step (the next packet as soon as
//   a command arrives, or after a fall-back wait). alterStatePackets cuts the last byte of,
//   appends 8 zero bytes to, or withholds (counting its "ts") the next packets.
// - Commands: every datagram to udpCommandPort(), or to udpStatePort(), is recorded
//   (ReceivedCommand), with the time the kernel took it in (over loopback: when it was sent,
//   however late the fake's reader gets to it). For those on the command port the checker
//   flags every length other than 64 (joint form) and 145 (Cartesian form), and every id that
//   is not one above the previous; the first id of a motion must be 2 (resetIds starts one).
//   A datagram that reached the fake's socket before a motion began, taken in after it by a
//   reader behind on a loaded machine, is checked against the ids of the motion before.
//   It also flags a joint command any of whose joints lies farther than the joint-step limit
//   (setJointStepLimit, 0.1 rad at start, as a controller's velocity supervision would) from
//   the previous joint command, or, for a motion's first, from the plant's joints when the arm
//   names them (setPlantJoints).
// - sendDatagram sends any bytes to a port of the library's address, from the command socket
//   (error packets: errorPacket), from the state socket (another port of the controller's
//   address) or from the foreign address.
//
// Real-time motions:
// - A "start_move" command on the rt link that the fake answers with 0 (or {"error": 0}) begins
//   a motion: the id check restarts at 2. An accepted "stop_move" ends it. Scripts still choose
//   the answers (FakeArm refuses "start_move" unless the arm is powered and in real-time mode).
//   Every datagram on the command port outside a motion is a violation, but for those that
//   reached the fake's socket before the motion ended (a reader behind on a loaded machine takes
//   them later) and those that continue the ids of the motion that ended less than 100 ms
//   before they arrived (sent before the "stop_move" that the link's handling overtook).
//   beginMotion and endMotion do the same for a test that plays the library. motions() keeps
//   the record of the motions that the rt link's "start_move" and "stop_move" began and ended.
// - "eci.port" {"rt_in": port} (or setErrorDestination) names the library's command port.
//   During a motion an all-zero 20-byte error packet goes there from the command socket each
//   cycle, beside the state packet while the state stream is published. Both streams follow
//   setPublication: lock-step (the next packets as soon as a command arrives, or after the
//   fall-back wait), or a rate on absolute times (the period, or the interval "eci.pub.start"
//   asked for, 1 ms without one).
// - Injection, on either stream (alterPackets): the next k packets withheld, delayed by the
//   packet delay, shortened or lengthened; injectErrorFlags puts flags into the next error
//   packets, raiseMotionErrors into every packet of the running motion (the fake arm's
//   emergency stop sends flag 5 so); two switches silence streams until they are turned off
//   again, pacing going on: setSilent both of them (a controller that hangs),
//   setErrorPacketsSilent the error packets alone (the state stream goes on); dropLinks(channel)
//   closes one channel's links.
// - Each command on the command port records the time since the last packet that opened a
//   cycle went out (the state packet while the stream is published, else the error packet);
//   such packets that no command followed before the next one are counted
//   (unansweredPackets). A command
//   hook (setCommandHook) lets a plant follow the commands.
// - dropCommands(k): the next k datagrams on the command port are lost before the plant. They
//   stay in commands(), marked `dropped`, and the checker checks them as the library sent them
//   (ids and lengths) and unansweredPackets counts them as answers, but they reach neither
//   the command hook nor the lock-step pacing.
// - Each state packet that goes out is recorded with its "ts" and the steady-clock time it
//   left (sentStatePackets; the last kSentStatePacketsKept of them). Withheld packets, and
//   those not sent while silent or cut off, are not recorded.
//
// Network cut (cutNetwork, restoreNetwork), as when a cable is pulled: every link of the JSON
// and transfer ports is closed and connections to them are refused; nothing goes out on UDP
// (sendDatagram included), and every datagram that reaches the fake during the cut is discarded
// (counted by swallowedDatagrams) without being recorded, paced on or handed to the hook. The
// kernel's arrival decides, not the time the fake's reader takes the datagram in. The controller
// keeps its state, its scripts and its streams: pacing, "ts" and alterations run as before.
// restoreNetwork listens again on the same ports and sends again.
//
// Links cut, UDP kept (cutLinks), as when a switch or cable between the controller's services
// fails or the controller restarts them: every TCP link is closed while both UDP streams go on,
// and the running motion ends, as a controller ends the motion whose real-time link dropped
// (the commands that follow it are outside a motion, but those that continue its ids within 1 s
// of the cut, before the library can have learnt of it). Connections are accepted again at
// once, or refused until listenAgain.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmon_test {

enum class Channel { main, rt, transfer };

// An answer kept back until the test releases it (Script::held): the request is logged when it
// comes, and its answer goes out on release, with what an accepted "start_move" or "stop_move"
// does to the motion. Requests after the release are answered at once. Release it before the
// fake is destroyed.
class ReplyHold {
 public:
  explicit ReplyHold(Json::Value value) : value_(std::move(value)) {}
  const Json::Value& value() const { return value_; }
  // Waits until `count` requests have been held in all.
  bool waitHeld(std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Sends the held answers.
  void release();
  // On the fake's I/O thread: keeps `answer` until release, or false after it.
  bool keep(std::function<void()> answer);

 private:
  const Json::Value value_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::function<void()>> kept_;
  std::size_t held_ = 0;
  bool released_ = false;
};

// What the fake does with a request naming one (kind, name).
class Script {
 public:
  // Answers `value` under the request's kind and this name.
  static Script value(Json::Value value);
  // Answers what `compute` makes of this name's parameters.
  static Script compute(std::function<Json::Value(const Json::Value& params)> compute);
  // Answers what `handle` makes of this name's parameters and the request's id (a number or a
  // text); nothing when it gives none.
  using Handler =
      std::function<std::optional<Json::Value>(const Json::Value& params, const Json::Value& id)>;
  static Script handle(Handler handle);
  // Answers nothing.
  static Script silent();
  // Answers without this name under the kind.
  static Script missingKey();
  // Sends `bytes` in place of the answer, each "{id}" in them replaced by the request's id as
  // JSON text; nothing is added (no carriage return either).
  static Script raw(std::string bytes);
  // Closes the link in place of an answer.
  static Script closeLink();
  // Answers the hold's value once the hold is released.
  static Script held(std::shared_ptr<ReplyHold> hold);
  // The same, after `delay`.
  Script after(std::chrono::milliseconds delay) const;
  // The n-th request (from 0) takes steps[n], the last step all after it; `onRequest` is told n
  // on the fake's I/O thread before the answer (it must not call into the controller).
  static Script sequence(std::vector<Script> steps,
                         std::function<void(std::size_t request)> onRequest = {});

  enum class Action { value, compute, handle, silent, missingKey, raw, closeLink, held, sequence };
  Action action() const { return action_; }
  Json::Value answer(const Json::Value& params) const;
  std::optional<Json::Value> handled(const Json::Value& params, const Json::Value& id) const;
  const std::string& rawBytes() const { return raw_; }
  std::chrono::milliseconds delay() const { return delay_; }
  const std::shared_ptr<ReplyHold>& hold() const { return hold_; }
  // A sequence's step for its next request; the script itself otherwise.
  Script next() const;

 private:
  explicit Script(Action action) : action_(action) {}
  struct Sequence;

  Action action_;
  Json::Value value_;
  std::function<Json::Value(const Json::Value&)> compute_;
  Handler handle_;
  std::string raw_;
  std::chrono::milliseconds delay_{0};
  std::shared_ptr<ReplyHold> hold_;
  std::shared_ptr<Sequence> sequence_;
};

struct LoggedRequest {
  Channel channel = Channel::main;
  std::string kind;                // "g", "s", "c", "w"; empty for a frame without any
  std::vector<std::string> names;  // the members of the kind's object
  Json::Value params;              // the kind's object: name to parameters
  Json::Value id;                  // as received: a number, a text or null
  std::string raw;                 // the frame, without its carriage return
  std::chrono::steady_clock::time_point time;
  // The same moment on the system clock, to set against a command's kernel arrival.
  std::chrono::system_clock::time_point wallTime;
  bool unscripted = false;  // a "g" answered without names that no script gives
};

struct ReceivedFile {
  Json::Value announcement;  // the "ix.sdk.transferInit" parameters
  std::string bytes;
  bool lengthMatched = false;  // no bytes beyond the announced length came with them
  bool md5Matched = false;
};

enum class Verdict { automatic, success, error, silent, drop, raw };

enum class UdpSource { command, state, foreign };

// One datagram received on the UDP command port, or on the state socket.
struct ReceivedCommand {
  UdpSource receivedOn = UdpSource::command;
  std::string bytes;
  std::string sourceAddress;
  unsigned short sourcePort = 0;
  std::chrono::steady_clock::time_point time;
  std::uint64_t id = 0;        // bytes 0 to 7; 0 for a shorter datagram
  bool cartesian = false;      // 145 bytes
  std::vector<double> values;  // the pose's 16 doubles, or every whole double after the id
  bool dropped = false;        // dropCommands: kept from the plant and the lock-step pacing
  bool psiValid = false;       // Cartesian form: byte 136
  double psi = 0.0;            // Cartesian form: bytes 137 to 144
  // Command port: the time since the last state or error packet went out (zero before any).
  std::chrono::steady_clock::duration sinceLastPacket{};
  // The kernel's time of arrival; over loopback, when the library sent it.
  std::chrono::system_clock::time_point arrived;
};

// A motion on the controller's side: from the accepted "start_move" to the accepted
// "stop_move" or a cut of the links, on the clock of the datagrams' arrival (for a delayed
// answer, when the request came; for a held one, on its release).
struct MotionSpan {
  std::chrono::system_clock::time_point begun;
  std::optional<std::chrono::system_clock::time_point> ended;
  // "start_move" accepted again while it ran.
  std::size_t startsInMotion = 0;
};

// A link as the fake saw it: accepted, and closed by either side (when the fake noticed).
struct LinkSpan {
  std::chrono::system_clock::time_point accepted;
  std::optional<std::chrono::system_clock::time_point> closed;
};

// A state packet as it left the controller.
struct SentStatePacket {
  std::uint64_t ts = 0;
  std::chrono::steady_clock::time_point time;
};

// How a state stream is paced.
struct Publication {
  enum class Pace { rate, lockStep };
  Pace pace = Pace::rate;
  // Rate: the period; zero takes the interval "eci.pub.start" asks for (1 ms without one).
  std::chrono::microseconds period{0};
  // Lock-step: the wait for a command before the next packet goes anyway.
  std::chrono::milliseconds lockStepFallback{5};
};

// What happens to one of the next packets of a stream: its last byte cut, 8 zero bytes
// appended, not sent, or sent after the packet delay.
enum class StateAlteration { shortened, lengthened, withheld, delayed };

// The controller's two real-time streams: state packets, and the 20-byte error packets.
enum class Stream { state, error };

// Little-endian wire bytes.
std::string leU64(std::uint64_t value);
std::string leDoubles(const std::vector<double>& values);

class FakeController {
 public:
  struct Options {
    bool rtPort = false;  // also listen on a second JSON port
    unsigned short rtPortNumber = 1337;
    bool transferPort = true;  // without it, connections to the transfer port are refused
    unsigned short udpCommandPort = 1337;
  };

  static constexpr unsigned short kMainPort = 6666;
  static constexpr unsigned short kTransferPort = 7777;

  FakeController();
  explicit FakeController(const Options& options);
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  // "127.0.0.N".
  const std::string& address() const;
  unsigned short rtPort() const;

  // Replaces the script of (kind, name).
  void script(const std::string& kind, const std::string& name, Script script);

  // Every request received on `channel`, in arrival order.
  std::vector<LoggedRequest> requests(Channel channel = Channel::main) const;
  // The next request naming `name` that no earlier call returned, waiting up to `timeout`.
  std::optional<LoggedRequest> waitForRequest(const std::string& name,
                                              std::chrono::milliseconds timeout,
                                              Channel channel = Channel::main);
  // Waits until `count` links in all have been accepted on `channel`.
  bool waitForLinks(Channel channel, std::size_t count, std::chrono::milliseconds timeout);
  // Every link accepted on `channel`, oldest first, and those not closed yet.
  std::vector<LinkSpan> links(Channel channel) const;
  std::size_t liveLinks(Channel channel) const;

  // {"n": {topic: value}, "ts": k} to every live main link (k counts up).
  void notify(const std::string& topic, const Json::Value& value);
  // The same notification to the live main links watching `topic` only; how many they are.
  std::size_t publish(const std::string& topic, const Json::Value& value);
  // A collision: "safety.event.collision" true, published.
  std::size_t collide();
  // An entry of the user log: "log.user" {"error": code, "data": text}, published.
  std::size_t logUser(int code, const std::string& text);
  // {"c": {name: value}, "id": textId} to every live main link.
  void sendMotionResult(const std::string& textId, const std::string& name,
                        const Json::Value& value);
  // `bytes` as they stand to every live link of `channel`.
  void sendRaw(const std::string& bytes, Channel channel = Channel::main);

  // Closes every live link; the ports keep listening.
  void dropLinks();
  // The same for the links of one channel.
  void dropLinks(Channel channel);
  // Closes every live link and the listening ports; connection attempts are refused.
  void stopListening();
  // Listens again on the same address and ports.
  void listenAgain();

  void setTransferVerdict(Verdict verdict, std::string rawText = {});
  std::vector<ReceivedFile> receivedFiles() const;
  // Bytes received on the transfer port in all.
  std::size_t transferredBytes() const;
  // The announcements of the files kept so far, in order: receivedFiles without the bytes.
  std::vector<Json::Value> receivedAnnouncements() const;
  bool waitForFiles(std::size_t count, std::chrono::milliseconds timeout);

  // Real-time UDP.
  const std::string& libraryAddress() const;
  const std::string& foreignAddress() const;
  unsigned short udpCommandPort() const;
  unsigned short udpStatePort() const;
  // Sets or replaces the wire bytes of one state field.
  void setStateField(const std::string& name, std::string bytes);
  void clearStateFields();
  // Fields of every state packet from a model: `source` fills the names and wire bytes of
  // the next packet's fields on the fake's I/O thread; setStateField's fields win over its.
  // An empty function removes it. The source must not call into the controller.
  using StateSource = std::function<void(std::map<std::string, std::string>& fields)>;
  void setStateSource(StateSource source);
  void setStateErrors(const std::vector<int>& flags);
  void setStateDestination(unsigned short port);
  // The port of the library's address that error packets go to ("eci.port" {"rt_in"} sets it).
  void setErrorDestination(unsigned short port);
  void alterStatePackets(StateAlteration alteration, std::size_t count = 1);
  void alterPackets(Stream stream, StateAlteration alteration, std::size_t count = 1);
  // Alterations of the stream that no packet has taken yet.
  std::size_t pendingAlterations(Stream stream);
  // The delay of StateAlteration::delayed; 5 ms at start.
  void setPacketDelay(std::chrono::milliseconds delay);
  // The next `count` error packets carry `flags`.
  void injectErrorFlags(const std::vector<int>& flags, std::size_t count = 1);
  // While silent, neither stream sends anything; pacing goes on.
  void setSilent(bool silent);
  // While silent, no error packet goes out; the state stream goes on.
  void setErrorPacketsSilent(bool silent);
  void sendStatePacket();
  void setPublication(const Publication& publication);
  void startPublishing();
  void stopPublishing();
  std::vector<ReceivedCommand> commands() const;
  bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until the command port has taken in every datagram that reached it before the call,
  // however far behind its reader is; false when `timeout` passes first.
  bool waitForIntake(std::chrono::milliseconds timeout);
  std::vector<std::string> commandViolations() const;
  // The joint-step limit of the checker, rad; infinity checks no step.
  void setJointStepLimit(double radians);
  // The plant's joints, read on the I/O thread when a motion begins: the reference of its first
  // command's step. An empty function removes it. It must not call into the controller.
  using PlantJoints = std::function<std::vector<double>()>;
  void setPlantJoints(PlantJoints joints);
  // Packets after which no command came before the next packet went out.
  std::size_t unansweredPackets() const;
  void resetIds();

  // The next `count` datagrams on the command port are recorded as dropped and go no further.
  void dropCommands(std::size_t count);
  // The state packets sent, oldest first: at most the last kSentStatePacketsKept.
  static constexpr std::size_t kSentStatePacketsKept = 200000;
  std::vector<SentStatePacket> sentStatePackets() const;

  // Cuts the network off (links closed, connections refused, UDP swallowed both ways) while
  // the controller runs on; restoreNetwork undoes it.
  void cutNetwork();
  void restoreNetwork();
  // Datagrams received and discarded while the network was cut, and the kernel's arrival of
  // the last of them (the epoch before any).
  std::size_t swallowedDatagrams() const;
  std::chrono::system_clock::time_point lastSwallowedArrival() const;

  // Ends the running motion and closes every TCP link, the UDP streams going on; with
  // `acceptReconnections` false the ports also stop listening until listenAgain.
  void cutLinks(bool acceptReconnections);

  // Motions, as an accepted "start_move" and "stop_move" on the rt link begin and end them.
  void beginMotion();
  void endMotion();
  bool inMotion() const;
  // Every motion so far, oldest first.
  std::vector<MotionSpan> motions() const;
  // Error flags in every packet of the running motion until it ends; false outside a motion.
  bool raiseMotionErrors(const std::vector<int>& flags);
  // Called on the I/O thread with each datagram received on the command port, after it is
  // recorded; an empty function removes it. It must not call into the controller.
  using CommandHook = std::function<void(const ReceivedCommand& command)>;
  void setCommandHook(CommandHook hook);
  // 20 bytes, 1 at each flag listed.
  static std::string errorPacket(const std::vector<int>& flags);
  void sendDatagram(const std::string& bytes, unsigned short port,
                    UdpSource from = UdpSource::command);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback address 127.0.0.N whose ports 6666 and 7777 take no connection: their listeners'
// accept queues are kept full, so connection attempts get no answer at all. The listeners count
// what they drop, so a test can tell that an attempt is under way.
class UnresponsiveController {
 public:
  UnresponsiveController();
  ~UnresponsiveController();
  UnresponsiveController(const UnresponsiveController&) = delete;
  UnresponsiveController& operator=(const UnresponsiveController&) = delete;

  const std::string& address() const;

  // Connection requests to `port` (6666 or 7777) that the full queue has dropped so far: each
  // attempt counts once when it begins and again for every retransmission of its request.
  std::size_t droppedRequests(unsigned short port) const;
  // Waits until more than `seen` requests to `port` have been dropped.
  bool waitForDroppedRequests(unsigned short port, std::size_t seen,
                              std::chrono::milliseconds timeout) const;

  struct Sockets;

 private:
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace kelmon_test
