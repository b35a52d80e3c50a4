/*
 * Plays the controller's end of a JSON-over-TCP protocol for tests, on a loopback address claimed
 * at construction, with a UDP side that it forwards to. One I/O thread runs the sockets: bytes
 * from a link are cut into frames at carriage returns, each frame is matched against the scripts
 * set by the test, logged, and then answered, perhaps late, or met with silence or a closed link.
 * The transfer link instead collects raw file bytes until they reach the announced length, then
 * sends a verdict. Test threads reach sockets by handing tasks to the I/O thread and waiting,
 * while logs, scripts and records are shared under one mutex whose condition variable wakes the
 * waiting calls. The public class forwards to the implementation and adds a few combined
 * operations, such as cutting the network, where the order of the steps matters.
 */
#include "support/fake_controller.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/fake_udp.h"
#include "support/loopback_claim.h"

namespace kelmon_test {
namespace {

using asio::ip::tcp;

constexpr int kBacklog = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string toFrame(const Json::Value& message) {
  std::string text = Json::FastWriter().write(message);
  // FastWriter ends its text with a line feed, which is overwritten here by the carriage return
  // that ends a frame. Carriage returns inside strings are escaped by the writer, so a frame holds
  // no other raw one.
  text.back() = '\r';
  return text;
}

// Returns false for malformed text and also when the reader throws, so bad input from a client
// ends up as a logged, unanswered request and not as an exception on the I/O thread.
bool parse(const std::string& text, Json::Value& out) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half of the byte first, then the low half: 0xA7 gives "a" and then "7". The digits are
    // lower case, and the announced md5 is compared with this text exactly.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

// Puts the request's id, as JSON text, wherever `bytes` has the mark {id}. A string id comes with
// its quotes: with id 7, {"id":{id}} becomes {"id":7}, and with id "a" it becomes {"id":"a"}.
std::string withId(std::string bytes, const Json::Value& id) {
  std::string text = Json::FastWriter().write(id);
  text.pop_back();  // the writer's line feed
  for (std::size_t at = bytes.find("{id}"); at != std::string::npos;
       at = bytes.find("{id}", at + text.size())) {
    bytes.replace(at, 4, text);
  }
  return bytes;
}

// Goes by the stored type, so 7 counts and 7.0, which parses as a real, does not. plan() gives
// default answers to numeric ids; a string id needs a script to be answered.
bool isNumericId(const Json::Value& id) {
  return id.type() == Json::intValue || id.type() == Json::uintValue;
}

// What to do with one request.
struct Answer {
  enum class What { nothing, frame, raw, close } what = What::nothing;
  std::string bytes;
  std::chrono::milliseconds delay{0};
  bool startsMotion = false;        // an accepted "start_move" on the rt link
  bool endsMotion = false;          // an accepted "stop_move" there
  std::shared_ptr<ReplyHold> hold;  // sent, and the motion followed, on its release
};

// 0, or {"error": 0, ...}: the controller took the command.
bool accepted(const Json::Value& answer) {
  // An object without "error" yields null here, which is not integral, so it counts as not
  // accepted.
  const Json::Value& code = answer.isObject() ? answer["error"] : answer;
  return code.isIntegral() && code.asInt64() == 0;
}

}  // namespace

// Apart from construction, ports, sessions and sockets belong to the I/O thread, and mutex_ guards
// what test threads read or change directly. The mutex is not recursive and close() takes it, so
// neither close() nor onIo() may be called while holding it.
class FakeController::Impl {
 public:
  explicit Impl(const Options& options) {
    std::vector<std::pair<Channel, unsigned short>> wanted = {{Channel::main, kMainPort}};
    if (options.transferPort) wanted.emplace_back(Channel::transfer, kTransferPort);
    if (options.rtPort) wanted.emplace_back(Channel::rt, options.rtPortNumber);
    std::vector<unsigned short> numbers;
    // Keeps the order of `wanted`, because the loop below pairs claim.listeners[i] with wanted[i].
    for (const auto& port : wanted) numbers.push_back(port.second);
    LoopbackClaim claim = claimLoopbackAddress(io_, numbers, kBacklog, {options.udpCommandPort});
    address_ = claim.address;
    claim_ = std::move(claim.claim);
    // Must exist before the thread starts, since request handling uses udp_ without checking that
    // it is set.
    udp_.emplace(io_, address_, std::move(claim.datagramSockets.front()));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Read before the listener is moved into the Port. The stored endpoint is what listenAgain()
      // binds to after the listener has been closed.
      const tcp::endpoint endpoint = claim.listeners[i].local_endpoint();
      ports_.push_back(std::make_unique<Port>(
          Port{wanted[i].first, endpoint, std::move(claim.listeners[i]), {}}));
    }
    for (const auto& port : ports_) accept(*port);
    // Comes last: until the thread runs no handler can run, so the steps above need no locking.
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Impl() {
    // The sockets are closed on the I/O thread, where their handlers run, so no handler is using
    // one at that moment. Only then is the loop stopped and the thread joined; destroying a thread
    // that is still joinable would end the process.
    onIo([this] {
      closeLinks();
      for (const auto& port : ports_) port->listener.close();
      claim_.close();
      udp_->close();
    });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  const std::string& address() const { return address_; }

  unsigned short portNumber(Channel channel) const {
    for (const auto& port : ports_) {
      if (port->channel == channel) return port->endpoint.port();
    }
    // Zero stands for a port that the options left out.
    return 0;
  }

  void script(const std::string& kind, const std::string& name, Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second script for the same kind and name replaces the first. Requests planned from then on
    // see it.
    scripts_.insert_or_assign({kind, name}, std::move(script));
  }

  std::vector<LoggedRequest> requests(Channel channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto log = logs_.find(channel);
    return log == logs_.end() ? std::vector<LoggedRequest>{} : log->second;
  }

  // Hands out each matching request once per channel and name, in order of arrival. With a log of
  // a, b, a, two waits for "a" return the first and third entries, and a third wait blocks until a
  // new "a" arrives or the timeout passes. It blocks the calling thread, so it must not be used
  // from a script's handler, which runs on the very thread that fills the log.
  std::optional<LoggedRequest> waitForRequest(const std::string& name,
                                              std::chrono::milliseconds timeout, Channel channel) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The reference outlives the waits below, during which the lock is released, because inserting
    // into a std::map leaves references to its other elements valid.
    std::size_t& cursor = cursors_[{channel, name}];
    std::optional<LoggedRequest> found;
    changed_.wait_for(lock, timeout, [&] {
      const std::vector<LoggedRequest>& log = logs_[channel];
      for (; cursor < log.size(); ++cursor) {
        const auto& names = log[cursor].names;
        if (std::find(names.begin(), names.end(), name) != names.end()) {
          // Steps past the match as well, so that the next call starts behind it. Entries without
          // the name have been passed for good by the loop.
          found = log[cursor++];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Counts every link since construction, closed ones included, as the records are not removed. To
  // wait for a reconnection after one link was dropped, ask for 2, not 1.
  bool waitForLinks(Channel channel, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return links_[channel].size() >= count; });
  }

  std::vector<LinkSpan> links(Channel channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = links_.find(channel);
    return found == links_.end() ? std::vector<LinkSpan>{} : found->second;
  }

  void notify(const std::string& topic, const Json::Value& value) {
    // Goes to each open main link whether or not it watches the topic; publish() is the one that
    // honours watches.
    onIo([&] { sendToAll(Channel::main, notification(topic, value)); });
  }

  std::size_t publish(const std::string& topic, const Json::Value& value) {
    std::size_t reached = 0;
    onIo([&] {
      // Built once for all receivers, so they see the same "ts". The number is used up even if
      // nobody watches the topic.
      const std::string frame = notification(topic, value);
      for (const SessionPtr& session : portOf(Channel::main).sessions) {
        if (session->watches.count(topic) == 0) continue;
        // Only queues the frame. Asio runs completion handlers later, not inside the call that
        // starts the operation, so the session list does not change under this loop.
        write(session, frame);
        ++reached;
      }
    });
    return reached;
  }

  void sendMotionResult(const std::string& textId, const std::string& name,
                        const Json::Value& value) {
    Json::Value message;
    // Gives {"c": {name: value}, "id": textId} with the id as a string, sent to all main links and
    // not just to the one that asked.
    message["c"][name] = value;
    message["id"] = textId;
    sendRaw(toFrame(message), Channel::main);
  }

  void sendRaw(const std::string& bytes, Channel channel) {
    // If the options left this channel's port out, portOf() throws, and onIo() passes the
    // exception on to the caller.
    onIo([&] { sendToAll(channel, bytes); });
  }

  void dropLinks() {
    onIo([this] { closeLinks(); });
  }

  void dropLinks(Channel channel) {
    onIo([this, channel] {
      Port& port = portOf(channel);
      // Walks a copy, since close() removes the session from the very list being walked.
      for (const SessionPtr& session : std::list<SessionPtr>(port.sessions)) close(session);
    });
  }

  void stopListening() {
    onIo([this] {
      closeLinks();
      // Closing a listener completes its pending accept with an error, which ends the chain of
      // accepts. The Port and its endpoint stay, ready for listenAgain().
      for (const auto& port : ports_) port->listener.close();
    });
  }

  void listenAgain() {
    onIo([this] {
      for (const auto& port : ports_) {
        if (port->listener.is_open()) continue;
        if (!listenOn(port->listener, port->endpoint, kBacklog)) {
          throw std::runtime_error("fake controller cannot listen again on its address");
        }
        // The earlier chain of accepts ended when the listener closed, so a new one has to be
        // started. Listeners that stayed open are skipped above, as a second chain would run
        // beside the first.
        accept(*port);
      }
    });
  }

  void setTransferVerdict(Verdict verdict, std::string rawText) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Verdict and raw text change under one lock, and onTransferBytes() reads them under one lock,
    // so a finishing file gets a matching pair.
    verdict_ = verdict;
    raw_verdict_ = std::move(rawText);
  }

  std::vector<ReceivedFile> receivedFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
  }

  std::size_t transferredBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transferred_;
  }

  std::vector<Json::Value> receivedAnnouncements() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json::Value> announcements;
    for (const ReceivedFile& file : files_) announcements.push_back(file.announcement);
    return announcements;
  }

  // Counts files since construction. A file is recorded before its verdict is sent, so a client
  // that has read the verdict finds it counted already.
  bool waitForFiles(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return files_.size() >= count; });
  }

  // The UDP side: run on the I/O thread, except the accessors of recorded commands.
  FakeUdp& udp() { return *udp_; }
  template <typename Task>
  void onUdp(Task&& task) {
    onIo([&] { task(*udp_); });
  }

  // An accepted "start_move" (`begins`) or "stop_move" on the rt link, or a cut of the links.
  void recordMotion(bool begins) {
    const auto now = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // At most the last span is open. Start, start, stop therefore gives one span with
    // startsInMotion at 1, and a stop with nothing running changes nothing.
    const bool running = !motions_.empty() && !motions_.back().ended;
    if (begins && running) {
      ++motions_.back().startsInMotion;
    } else if (begins) {
      motions_.push_back(MotionSpan{now, std::nullopt, 0});
    } else if (running) {
      motions_.back().ended = now;
    }
  }

  std::vector<MotionSpan> motions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return motions_;
  }

 private:
  // One accepted connection. The port's list and the pending read and write handlers share
  // ownership, so the buffers outlive the operations that use them; delayed answers hold it weakly
  // and may find it gone.
  struct Session {
    Session(asio::io_context& io, Channel channel) : socket(io), channel(channel) {}
    tcp::socket socket;
    Channel channel;
    // Target of the single read in progress; its bytes are appended to inbox before the next read
    // starts.
    std::vector<char> chunk = std::vector<char>(kReadChunk);
    std::string inbox;
    // The front is the message being sent. It has to be a deque, or something else that keeps
    // elements in place on push_back, because async_write refers to the front while more messages
    // are queued.
    std::deque<std::string> outbox;
    bool writing = false;
    bool open = true;
    // An index stays right because links_ only grows.
    std::size_t link = 0;           // its record in links_
    std::set<std::string> watches;  // main links: the topics watched
  };
  using SessionPtr = std::shared_ptr<Session>;

  // Held through a unique_ptr so that its address is fixed: the accept handlers keep a reference
  // to it.
  struct Port {
    Channel channel;
    tcp::endpoint endpoint;
    tcp::acceptor listener;
    std::list<SessionPtr> sessions;
  };

  // Runs `task` on the I/O thread and waits for it; what it throws is thrown here. On the I/O
  // thread itself (a script's handler) it runs at once.
  template <typename Task>
  void onIo(Task&& task) {
    // Posting from the I/O thread and then waiting would block the thread that has to run the
    // task. As a result a script's handler may, for example, drop the links while its own request
    // is being handled; the answer is then discarded because the session is closed.
    if (io_.get_executor().running_in_this_thread()) {
      task();
      return;
    }
    std::promise<void> done;
    // Capturing by reference is enough because the caller does not return before the task has
    // finished. This lets callers write results into their own local variables.
    asio::post(io_, [&] {
      try {
        task();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    done.get_future().get();
  }

  Port& portOf(Channel channel) {
    for (const auto& port : ports_) {
      if (port->channel == channel) return *port;
    }
    throw std::logic_error("fake controller has no such port");
  }

  // Accepts one connection and then calls itself for the next, each time with a fresh session
  // whose socket receives the connection.
  void accept(Port& port) {
    auto session = std::make_shared<Session>(io_, port.channel);
    port.listener.async_accept(session->socket,
                               [this, &port, session](const std::error_code& error) {
                                 if (error) return;  // the listener was closed
                                 port.sessions.push_back(session);
                                 {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   std::vector<LinkSpan>& links = links_[port.channel];
                                   // Taken before the push, so the size equals the index of the
                                   // record about to be added.
                                   session->link = links.size();
                                   links.push_back(LinkSpan{std::chrono::system_clock::now(), {}});
                                 }
                                 changed_.notify_all();
                                 read(session);
                                 accept(port);
                               });
  }

  void read(const SessionPtr& session) {
    session->socket.async_read_some(asio::buffer(session->chunk),
                                    [this, session](const std::error_code& error, std::size_t n) {
                                      // close() cancels the pending read, and the handler still
                                      // runs afterwards. The flag tells that case apart from an
                                      // error on a live link.
                                      if (!session->open) return;
                                      if (error) {
                                        close(session);
                                        return;
                                      }
                                      session->inbox.append(session->chunk.data(), n);
                                      if (session->channel == Channel::transfer) {
                                        onTransferBytes(session, n);
                                      } else {
                                        onJsonBytes(session);
                                      }
                                      // Handling the bytes may have closed the session, for
                                      // instance by a script that closes the link.
                                      if (session->open) read(session);
                                    });
  }

  // Queues the bytes and starts sending if nothing is under way. One async_write at a time keeps
  // the bytes of two messages from mixing on the wire.
  void write(const SessionPtr& session, std::string bytes) {
    if (!session->open) return;
    session->outbox.push_back(std::move(bytes));
    if (!session->writing) writeNext(session);
  }

  void writeNext(const SessionPtr& session) {
    session->writing = true;
    asio::async_write(session->socket, asio::buffer(session->outbox.front()),
                      [this, session](const std::error_code& error, std::size_t) {
                        if (!session->open) return;
                        if (error) {
                          close(session);
                          return;
                        }
                        session->outbox.pop_front();
                        session->writing = false;
                        if (!session->outbox.empty()) writeNext(session);
                      });
  }

  void close(const SessionPtr& session) {
    // The closing time is recorded on the first call only; a repeated call finds nothing more to
    // do.
    if (session->open) {
      std::lock_guard<std::mutex> lock(mutex_);
      links_[session->channel][session->link].closed = std::chrono::system_clock::now();
    }
    // Cleared for the handlers that the socket's closing is about to cancel; they check it before
    // doing anything.
    session->open = false;
    std::error_code ignored;
    session->socket.close(ignored);
    portOf(session->channel).sessions.remove(session);
  }

  void closeLinks() {
    for (const auto& port : ports_) {
      for (const SessionPtr& session : std::list<SessionPtr>(port->sessions)) close(session);
    }
  }

  // {"n": {topic: value}, "ts": k}; on the I/O thread.
  std::string notification(const std::string& topic, const Json::Value& value) {
    Json::Value message;
    message["n"][topic] = value;
    // Counts from 0 across all topics and links, so the order of notifications can be read from
    // it.
    message["ts"] = Json::UInt64(notifications_++);
    return toFrame(message);
  }

  // A "w" request's topics, true to watch and false to stop.
  static void followWatches(Session& session, const LoggedRequest& request) {
    // Called before the answer is planned, so a watch takes effect whatever the script replies.
    // {"w": {"a": true, "b": false}} adds "a" and removes "b"; values that are not booleans change
    // nothing.
    if (request.kind != "w" || !request.params.isObject()) return;
    for (const std::string& topic : request.names) {
      const Json::Value& on = request.params[topic];
      if (!on.isBool()) continue;
      if (on.asBool()) {
        session.watches.insert(topic);
      } else {
        session.watches.erase(topic);
      }
    }
  }

  void sendToAll(Channel channel, const std::string& bytes) {
    for (const SessionPtr& session : portOf(channel).sessions) write(session, bytes);
  }

  // Handles each complete frame and keeps the rest. With "A\rB\rC" in the inbox, "A" and "B" are
  // handled, begin ends at 4, and "C" stays until its carriage return arrives.
  void onJsonBytes(const SessionPtr& session) {
    std::size_t begin = 0;
    for (std::size_t end = session->inbox.find('\r'); end != std::string::npos;
         end = session->inbox.find('\r', begin)) {
      handleRequest(session, session->inbox.substr(begin, end - begin));
      begin = end + 1;
    }
    session->inbox.erase(0, begin);
  }

  // Frames that are not JSON objects are logged too, with their raw text and no kind or names, and
  // get no answer.
  void handleRequest(const SessionPtr& session, std::string frame) {
    LoggedRequest request;
    request.channel = session->channel;
    request.time = std::chrono::steady_clock::now();
    request.wallTime = std::chrono::system_clock::now();
    Json::Value message;
    if (parse(frame, message) && message.isObject()) {
      // The first kind present in this order wins, and others in the same message are ignored in
      // the parsed fields.
      for (const char* kind : {"g", "s", "c", "w"}) {
        if (!message.isMember(kind)) continue;
        request.kind = kind;
        request.params = message[kind];
        break;
      }
      if (request.params.isObject()) request.names = request.params.getMemberNames();
      request.id = message.get("id", Json::Value());
    }
    request.raw = std::move(frame);
    followWatches(*session, request);
    // Runs before the scripts are consulted, so the stream follows the request even when a script
    // answers it with an error.
    followStreamRequests(request);
    const Answer answer = plan(request);
    // Precedes the logging, so a test woken by this request already finds its motion recorded.
    // With a hold, the motion waits for the release.
    if (!answer.hold) followMotion(answer);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Logged after plan(), which may set `unscripted`, and before carryOut(), so that a client
      // holding the reply can count on the request being in the log.
      logs_[request.channel].push_back(std::move(request));
    }
    changed_.notify_all();
    carryOut(session, answer);
  }

  // The state stream's destination and its start and stop.
  void followStreamRequests(const LoggedRequest& request) {
    if (!request.params.isObject()) return;
    // Reading through a const reference makes a missing key come back as null; on a non-const
    // value, operator[] would insert it.
    const Json::Value& params = request.params;
    if (request.kind == "s" && params["eci.port"].isObject()) {
      const Json::Value& port = params["eci.port"]["broadcast_in"];
      // Larger numbers are ignored, since the cast would wrap them: 70000 would turn into port
      // 4464.
      if (port.isUInt() && port.asUInt() <= 0xFFFF) {
        udp_->setStateDestination(static_cast<unsigned short>(port.asUInt()));
      }
      const Json::Value& commandPort = params["eci.port"]["rt_in"];
      if (commandPort.isUInt() && commandPort.asUInt() <= 0xFFFF) {
        udp_->setErrorDestination(static_cast<unsigned short>(commandPort.asUInt()));
      }
    }
    if (request.kind != "c") return;
    if (params.isMember("eci.pub.start")) {
      const Json::Value& interval = params["eci.pub.start"];
      udp_->startPublishing(interval.isInt() ? std::optional<long>(interval.asInt())
                                             : std::nullopt);
    }
    // Checked after the start, so a command carrying both keys ends with the call to stop.
    if (params.isMember("eci.pub.stop")) udp_->stopPublishing();
  }

  // The answer to `request` from the scripts; marks an unscripted get. Also takes a transfer
  // announcement.
  Answer plan(LoggedRequest& request) {
    const bool numericId = isNumericId(request.id);
    if (request.names.empty() || !(numericId || request.id.isString())) return {};
    // Copies, one per name and in the same order, so that the steps below run without the mutex. A
    // script's handler may then call back into the fake, for example to set another script.
    std::vector<std::optional<Script>> scripts;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::string& name : request.names) {
        const auto found = scripts_.find({request.kind, name});
        scripts.push_back(found == scripts_.end() ? std::nullopt
                                                  : std::optional<Script>(found->second));
        if (request.kind == "c" && name == "ix.sdk.transferInit") {
          // Kept whatever the scripts answer, and replaces an announcement that is still waiting
          // for its bytes.
          announcement_ = request.params[name];
        }
      }
    }
    for (std::optional<Script>& script : scripts) {
      // Turns a sequence into its step for this request, before the switch below looks at the
      // action.
      if (script) script = script->next();
    }
    const bool answersUnscripted = numericId && request.kind != "w";
    Answer answer;
    // Typed as an object so that a reply without values is written as {} and not as null.
    Json::Value values(Json::objectValue);
    bool scripted = false, silent = false, close = false;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const std::string& name = request.names[i];
      if (!scripts[i]) {
        if (request.kind == "g") {
          request.unscripted = true;
        } else {
          values[name] = 0;
        }
        continue;
      }
      const Script& script = *scripts[i];
      scripted = true;
      // There is one reply for all names, so the longest delay among them applies.
      answer.delay = std::max(answer.delay, script.delay());
      switch (script.action()) {
        case Script::Action::value:
        case Script::Action::compute:
          values[name] = script.answer(request.params[name]);
          break;
        case Script::Action::handle:
          if (std::optional<Json::Value> handled =
                  script.handled(request.params[name], request.id)) {
            values[name] = std::move(*handled);
          } else {
            // One silent name silences the whole reply, including the values of the other names.
            silent = true;
          }
          break;
        case Script::Action::missingKey:
          // Leaves the name out of the reply, but still counts as scripted, so a reply is sent.
          break;
        case Script::Action::silent:
          silent = true;
          break;
        case Script::Action::raw:
          answer.what = Answer::What::raw;
          answer.bytes = withId(script.rawBytes(), request.id);
          break;
        case Script::Action::closeLink:
          close = true;
          break;
        case Script::Action::held:
          values[name] = script.hold()->value();
          answer.hold = script.hold();
          break;
        case Script::Action::sequence:  // resolved above
          break;
      }
    }
    // Without any script, a string id or a "w" request gets no reply at all.
    if (!answersUnscripted && !scripted) return {};
    const bool answered = !close && !silent && answer.what != Answer::What::raw;
    // Motion follows only from an acceptance that goes out as a normal reply. An unscripted
    // "start_move" with a numeric id gets 0 and so begins motion; a silent, raw or closing answer
    // does not.
    if (answered && request.channel == Channel::rt && request.kind == "c") {
      answer.startsMotion = values.isMember("start_move") && accepted(values["start_move"]);
      answer.endsMotion = values.isMember("stop_move") && accepted(values["stop_move"]);
    }
    // Order of precedence when names disagree: closing the link, then silence, then raw bytes,
    // then the normal frame.
    if (close) {
      answer.what = Answer::What::close;
    } else if (silent) {
      answer.what = Answer::What::nothing;
    } else if (answer.what != Answer::What::raw) {
      Json::Value reply;
      reply[request.kind] = values;
      reply["id"] = request.id;
      answer.what = Answer::What::frame;
      answer.bytes = toFrame(reply);
    }
    return answer;
  }

  void followMotion(const Answer& answer) {
    // Start is followed before stop, so an answer that accepts both opens a span and closes it at
    // once.
    if (answer.startsMotion) {
      recordMotion(true);
      udp_->beginMotion();
    }
    if (answer.endsMotion) {
      recordMotion(false);
      udp_->endMotion();
    }
  }

  void carryOut(const SessionPtr& session, const Answer& answer) {
    if (answer.hold) {
      Answer released = answer;
      // Without this the released answer would enter the hold branch again.
      released.hold.reset();
      auto send = [this, weak = std::weak_ptr<Session>(session), released] {
        // Comes before the look at the session: the motion is followed at the release even if the
        // link has gone by then. A delay in the answer also starts counting from here.
        followMotion(released);
        if (const SessionPtr live = weak.lock()) carryOut(live, released);
      };
      // The release may come from another thread, so the callback only posts the work to the I/O
      // thread. If keep() returns false, the answer is sent right away.
      if (answer.hold->keep([this, send] { asio::post(io_, send); })) return;
      send();
      return;
    }
    if (answer.what == Answer::What::nothing) return;
    auto act = [this, weak = std::weak_ptr<Session>(session), answer] {
      const SessionPtr live = weak.lock();
      // The link may have closed during the delay. Its answer is then dropped, and a client that
      // has reconnected does not get it.
      if (!live || !live->open) return;
      if (answer.what == Answer::What::close) {
        close(live);
      } else {
        write(live, answer.bytes);
      }
    };
    if (answer.delay.count() == 0) {
      act();
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, answer.delay);
    // The handler owns the timer and so keeps it alive until it fires; destroying the timer
    // earlier would cancel the wait.
    timer->async_wait([timer, act](const std::error_code& error) {
      if (!error) act();
    });
  }

  // Collects bytes until the announced length is there. With "len" 10, 4 bytes wait; if the inbox
  // then holds 13, the first 10 become the file, lengthMatched is false, and 3 bytes stay behind.
  // The announcement is used up, so the next file needs its own.
  void onTransferBytes(const SessionPtr& session, std::size_t count) {
    ReceivedFile file;
    Verdict verdict;
    std::string rawVerdict;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before any check, so bytes that arrive without an announcement are included.
      transferred_ += count;
      if (!announcement_) return;
      const Json::Value length = announcement_->get("len", Json::Value());
      if (!length.isUInt64() || session->inbox.size() < length.asUInt64()) return;
      file.announcement = *announcement_;
      announcement_.reset();
      // Has to be compared before the erase below shortens the inbox.
      file.lengthMatched = session->inbox.size() == length.asUInt64();
      file.bytes = session->inbox.substr(0, length.asUInt64());
      session->inbox.erase(0, length.asUInt64());
      const Json::Value md5 = file.announcement.get("md5", Json::Value());
      file.md5Matched = md5.isString() && md5.asString() == md5Hex(file.bytes);
      if (verdict_ == Verdict::automatic) {
        verdict = file.lengthMatched && file.md5Matched ? Verdict::success : Verdict::error;
      } else {
        verdict = verdict_;
      }
      rawVerdict = raw_verdict_;
      files_.push_back(std::move(file));
    }
    changed_.notify_all();
    // Outside the lock, because the drop case calls close(), which takes the mutex itself.
    switch (verdict) {
      case Verdict::success:
        write(session, "{\"f\":\"success\"}\r");
        break;
      case Verdict::error:
        write(session, "{\"f\":\"error\"}\r");
        break;
      case Verdict::drop:
        close(session);
        break;
      case Verdict::raw:
        write(session, rawVerdict);
        break;
      // Already resolved to success or error above, so it does not arrive here; silent leaves the
      // client waiting on an open link.
      case Verdict::automatic:
      case Verdict::silent:
        break;
    }
  }

  // Declared first so that it is destroyed last, after the sockets and listeners below that refer
  // to it.
  asio::io_context io_;
  // Keeps run() from returning while nothing is pending, as may happen when links and listeners
  // are closed between stopListening() and listenAgain().
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::string address_;
  asio::ip::udp::socket claim_{io_};
  std::vector<std::unique_ptr<Port>> ports_;  // I/O thread only after construction
  std::uint64_t notifications_ = 0;           // I/O thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Script> scripts_;
  std::map<Channel, std::vector<LoggedRequest>> logs_;
  // For each channel and name, the index in the log where the next waitForRequest() resumes.
  std::map<std::pair<Channel, std::string>, std::size_t> cursors_;
  std::map<Channel, std::vector<LinkSpan>> links_;
  std::optional<Json::Value> announcement_;
  Verdict verdict_ = Verdict::automatic;
  std::string raw_verdict_;
  std::vector<ReceivedFile> files_;
  std::size_t transferred_ = 0;
  std::vector<MotionSpan> motions_;

  std::optional<FakeUdp> udp_;  // I/O thread only, but for its recorded commands

  std::thread thread_;
};

FakeController::FakeController() : FakeController(Options{}) {}

FakeController::FakeController(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

FakeController::~FakeController() = default;

const std::string& FakeController::address() const { return impl_->address(); }

unsigned short FakeController::rtPort() const { return impl_->portNumber(Channel::rt); }

void FakeController::script(const std::string& kind, const std::string& name, Script script) {
  impl_->script(kind, name, std::move(script));
}

std::vector<LoggedRequest> FakeController::requests(Channel channel) const {
  return impl_->requests(channel);
}

std::optional<LoggedRequest> FakeController::waitForRequest(const std::string& name,
                                                            std::chrono::milliseconds timeout,
                                                            Channel channel) {
  return impl_->waitForRequest(name, timeout, channel);
}

bool FakeController::waitForLinks(Channel channel, std::size_t count,
                                  std::chrono::milliseconds timeout) {
  return impl_->waitForLinks(channel, count, timeout);
}

std::vector<LinkSpan> FakeController::links(Channel channel) const { return impl_->links(channel); }

std::size_t FakeController::liveLinks(Channel channel) const {
  std::size_t live = 0;
  // A span without a closing time adds 1, a closed one 0.
  for (const LinkSpan& link : links(channel)) live += !link.closed;
  return live;
}

void FakeController::notify(const std::string& topic, const Json::Value& value) {
  impl_->notify(topic, value);
}

std::size_t FakeController::publish(const std::string& topic, const Json::Value& value) {
  return impl_->publish(topic, value);
}

// Reaches only the main links that watch this topic; the result says how many that were, so 0
// means that nobody was told.
std::size_t FakeController::collide() { return publish("safety.event.collision", true); }

std::size_t FakeController::logUser(int code, const std::string& text) {
  Json::Value entry;
  entry["error"] = code;
  entry["data"] = text;
  return publish("log.user", entry);
}

void FakeController::sendMotionResult(const std::string& textId, const std::string& name,
                                      const Json::Value& value) {
  impl_->sendMotionResult(textId, name, value);
}

void FakeController::sendRaw(const std::string& bytes, Channel channel) {
  impl_->sendRaw(bytes, channel);
}

void FakeController::dropLinks() { impl_->dropLinks(); }

void FakeController::dropLinks(Channel channel) { impl_->dropLinks(channel); }

void FakeController::stopListening() { impl_->stopListening(); }

void FakeController::listenAgain() { impl_->listenAgain(); }

void FakeController::setTransferVerdict(Verdict verdict, std::string rawText) {
  impl_->setTransferVerdict(verdict, std::move(rawText));
}

std::vector<ReceivedFile> FakeController::receivedFiles() const { return impl_->receivedFiles(); }

std::size_t FakeController::transferredBytes() const { return impl_->transferredBytes(); }

std::vector<Json::Value> FakeController::receivedAnnouncements() const {
  return impl_->receivedAnnouncements();
}

bool FakeController::waitForFiles(std::size_t count, std::chrono::milliseconds timeout) {
  return impl_->waitForFiles(count, timeout);
}

const std::string& FakeController::libraryAddress() const { return impl_->udp().libraryAddress(); }

const std::string& FakeController::foreignAddress() const { return impl_->udp().foreignAddress(); }

unsigned short FakeController::udpCommandPort() const { return impl_->udp().commandPort(); }

unsigned short FakeController::udpStatePort() const { return impl_->udp().statePort(); }

void FakeController::setStateField(const std::string& name, std::string bytes) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setStateField(name, std::move(bytes)); });
}

void FakeController::clearStateFields() {
  impl_->onUdp([](FakeUdp& udp) { udp.clearStateFields(); });
}

void FakeController::setStateSource(StateSource source) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setStateSource(std::move(source)); });
}

void FakeController::setStateErrors(const std::vector<int>& flags) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setStateErrors(flags); });
}

void FakeController::setStateDestination(unsigned short port) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setStateDestination(port); });
}

void FakeController::setErrorDestination(unsigned short port) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setErrorDestination(port); });
}

void FakeController::alterStatePackets(StateAlteration alteration, std::size_t count) {
  alterPackets(Stream::state, alteration, count);
}

void FakeController::alterPackets(Stream stream, StateAlteration alteration, std::size_t count) {
  impl_->onUdp([&](FakeUdp& udp) { udp.alterPackets(stream, alteration, count); });
}

// The local variable is written on the I/O thread and read here after onIo() has waited for the
// task, so it needs no lock.
std::size_t FakeController::pendingAlterations(Stream stream) {
  std::size_t pending = 0;
  impl_->onUdp([&](FakeUdp& udp) { pending = udp.pendingAlterations(stream); });
  return pending;
}

void FakeController::setPacketDelay(std::chrono::milliseconds delay) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setPacketDelay(delay); });
}

void FakeController::injectErrorFlags(const std::vector<int>& flags, std::size_t count) {
  impl_->onUdp([&](FakeUdp& udp) { udp.injectErrorFlags(flags, count); });
}

void FakeController::setSilent(bool silent) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setSilent(silent); });
}

void FakeController::setErrorPacketsSilent(bool silent) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setErrorPacketsSilent(silent); });
}

// Acts on the UDP side alone. motions() lists what recordMotion() notes, so no span is added for
// this call.
void FakeController::beginMotion() {
  impl_->onUdp([](FakeUdp& udp) { udp.beginMotion(); });
}

void FakeController::endMotion() {
  impl_->onUdp([](FakeUdp& udp) { udp.endMotion(); });
}

bool FakeController::inMotion() const {
  bool motion = false;
  impl_->onUdp([&](FakeUdp& udp) { motion = udp.inMotion(); });
  return motion;
}

std::vector<MotionSpan> FakeController::motions() const { return impl_->motions(); }

bool FakeController::raiseMotionErrors(const std::vector<int>& flags) {
  bool raised = false;
  impl_->onUdp([&](FakeUdp& udp) { raised = udp.raiseMotionErrors(flags); });
  return raised;
}

void FakeController::setCommandHook(CommandHook hook) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setCommandHook(std::move(hook)); });
}

std::size_t FakeController::unansweredPackets() const { return impl_->udp().unansweredPackets(); }

void FakeController::sendStatePacket() {
  impl_->onUdp([](FakeUdp& udp) { udp.sendStatePacket(); });
}

void FakeController::setPublication(const Publication& publication) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setPublication(publication); });
}

void FakeController::startPublishing() {
  // No interval is passed, just as for an "eci.pub.start" command whose value is not an integer.
  impl_->onUdp([](FakeUdp& udp) { udp.startPublishing(std::nullopt); });
}

void FakeController::stopPublishing() {
  impl_->onUdp([](FakeUdp& udp) { udp.stopPublishing(); });
}

std::vector<ReceivedCommand> FakeController::commands() const { return impl_->udp().commands(); }

bool FakeController::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) {
  return impl_->udp().waitForCommands(count, timeout);
}

bool FakeController::waitForIntake(std::chrono::milliseconds timeout) {
  std::uint64_t marker = 0;
  // Sent from the I/O thread, but waited for on the caller's thread, which leaves the I/O thread
  // free to receive. For that reason this must not be called from a script's handler.
  impl_->onUdp([&](FakeUdp& udp) { marker = udp.sendIntakeMarker(); });
  return impl_->udp().waitForIntake(marker, timeout);
}

std::vector<std::string> FakeController::commandViolations() const {
  return impl_->udp().commandViolations();
}

void FakeController::setJointStepLimit(double radians) { impl_->udp().setJointStepLimit(radians); }

void FakeController::setPlantJoints(PlantJoints joints) {
  impl_->onUdp([&](FakeUdp& udp) { udp.setPlantJoints(std::move(joints)); });
}

void FakeController::resetIds() { impl_->udp().resetIds(); }

void FakeController::dropCommands(std::size_t count) {
  impl_->onUdp([count](FakeUdp& udp) { udp.dropCommands(count); });
}

std::vector<SentStatePacket> FakeController::sentStatePackets() const {
  return impl_->udp().sentStatePackets();
}

void FakeController::cutNetwork() {
  // UDP is cut before the TCP links close, so by the time a client notices a closed link the
  // datagram side is already down.
  impl_->onUdp([](FakeUdp& udp) { udp.setCut(true); });
  impl_->stopListening();
}

void FakeController::restoreNetwork() {
  // In reverse order to cutNetwork(). If listening fails, this throws and the UDP side stays cut.
  impl_->listenAgain();
  impl_->onUdp([](FakeUdp& udp) { udp.setCut(false); });
}

std::size_t FakeController::swallowedDatagrams() const { return impl_->udp().swallowedDatagrams(); }

std::chrono::system_clock::time_point FakeController::lastSwallowedArrival() const {
  return impl_->udp().lastSwallowedArrival();
}

void FakeController::cutLinks(bool acceptReconnections) {
  // Checking the motion, recording its end and ending it form one task on the I/O thread, so no
  // request can slip in between. It runs before the links close, so a client that sees its link
  // drop finds the motion already ended.
  impl_->onUdp([this](FakeUdp& udp) {
    if (!udp.inMotion()) return;
    impl_->recordMotion(false);
    udp.endMotionByLinkCut();
  });
  if (acceptReconnections) {
    impl_->dropLinks();
  } else {
    // Reconnections are refused until listenAgain() is called.
    impl_->stopListening();
  }
}

void FakeController::sendDatagram(const std::string& bytes, unsigned short port, UdpSource from) {
  impl_->onUdp([&](FakeUdp& udp) { udp.sendDatagram(bytes, port, from); });
}

}  // namespace kelmon_test
