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
// - "ix.sdk.transferInit" commands also announce the next file on the transfer port.
//
// Scripts, one per (kind, name) and used by both JSON ports (Script below): a value, a function
// of the parameters, a delay, silence (the client times out: 263), a missing key (257), raw
// bytes in place of the answer, or closing the link.
//
// Transfer port: reads the announced number of bytes, checks them against the announced length
// and MD5 digest and keeps them (receivedFiles). The verdict sent back follows
// setTransferVerdict: by default {"f":"success"} when length and digest match, else
// {"f":"error"}; or always error, nothing, a dropped link, or raw text.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmon_test {

enum class Channel { main, rt, transfer };

// What the fake does with a request naming one (kind, name).
class Script {
 public:
  // Answers `value` under the request's kind and this name.
  static Script value(Json::Value value);
  // Answers what `compute` makes of this name's parameters.
  static Script compute(std::function<Json::Value(const Json::Value& params)> compute);
  // Answers nothing.
  static Script silent();
  // Answers without this name under the kind.
  static Script missingKey();
  // Sends `bytes` in place of the answer, each "{id}" in them replaced by the request's id as
  // JSON text; nothing is added (no carriage return either).
  static Script raw(std::string bytes);
  // Closes the link in place of an answer.
  static Script closeLink();
  // The same, after `delay`.
  Script after(std::chrono::milliseconds delay) const;

  enum class Action { value, compute, silent, missingKey, raw, closeLink };
  Action action() const { return action_; }
  Json::Value answer(const Json::Value& params) const;
  const std::string& rawBytes() const { return raw_; }
  std::chrono::milliseconds delay() const { return delay_; }

 private:
  explicit Script(Action action) : action_(action) {}

  Action action_;
  Json::Value value_;
  std::function<Json::Value(const Json::Value&)> compute_;
  std::string raw_;
  std::chrono::milliseconds delay_{0};
};

struct LoggedRequest {
  Channel channel = Channel::main;
  std::string kind;                // "g", "s", "c", "w"; empty for a frame without any
  std::vector<std::string> names;  // the members of the kind's object
  Json::Value params;              // the kind's object: name to parameters
  Json::Value id;                  // as received: a number, a text or null
  std::string raw;                 // the frame, without its carriage return
  std::chrono::steady_clock::time_point time;
  bool unscripted = false;  // a "g" answered without names that no script gives
};

struct ReceivedFile {
  Json::Value announcement;  // the "ix.sdk.transferInit" parameters
  std::string bytes;
  bool lengthMatched = false;  // no bytes beyond the announced length came with them
  bool md5Matched = false;
};

enum class Verdict { automatic, success, error, silent, drop, raw };

class FakeController {
 public:
  struct Options {
    bool rtPort = false;  // also listen on a second JSON port
    unsigned short rtPortNumber = 1337;
    bool transferPort = true;  // without it, connections to the transfer port are refused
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

  // {"n": {topic: value}, "ts": k} to every live main link (k counts up).
  void notify(const std::string& topic, const Json::Value& value);
  // {"c": {name: value}, "id": textId} to every live main link.
  void sendMotionResult(const std::string& textId, const std::string& name,
                        const Json::Value& value);
  // `bytes` as they stand to every live link of `channel`.
  void sendRaw(const std::string& bytes, Channel channel = Channel::main);

  // Closes every live link; the ports keep listening.
  void dropLinks();
  // Closes every live link and the listening ports; connection attempts are refused.
  void stopListening();
  // Listens again on the same address and ports.
  void listenAgain();

  void setTransferVerdict(Verdict verdict, std::string rawText = {});
  std::vector<ReceivedFile> receivedFiles() const;
  // Bytes received on the transfer port in all.
  std::size_t transferredBytes() const;
  bool waitForFiles(std::size_t count, std::chrono::milliseconds timeout);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback address 127.0.0.N whose ports 6666 and 7777 take no connection: their listeners'
// accept queues are kept full, so connection attempts get no answer at all.
class UnresponsiveController {
 public:
  UnresponsiveController();
  ~UnresponsiveController();
  UnresponsiveController(const UnresponsiveController&) = delete;
  UnresponsiveController& operator=(const UnresponsiveController&) = delete;

  const std::string& address() const;

  struct Sockets;

 private:
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace kelmon_test
