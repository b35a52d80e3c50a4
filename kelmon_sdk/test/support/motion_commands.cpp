/*
 * Matches the requests logged on the rt link with the motions and datagrams the fake recorded,
 * after the fact. Two functions give the start times, of all requests or of the accepted ones; the
 * third uses the former to cut the stream of commands into one run per request.
 */
#include "support/motion_commands.h"

#include <chrono>
#include <cstdint>
#include <utility>

namespace kelmon_test {

namespace {

constexpr std::uint64_t kFirstMotionId = 2;

}  // namespace

std::vector<std::chrono::steady_clock::time_point> motionStarts(const FakeController& fake) {
  std::vector<std::chrono::steady_clock::time_point> starts;
  for (const LoggedRequest& request : fake.requests(Channel::rt)) {
    if (request.kind == "c" && request.params.isMember("start_move")) {
      starts.push_back(request.time);
    }
  }
  return starts;
}

std::vector<std::chrono::steady_clock::time_point> acceptedMotionStarts(
    const FakeController& fake) {
  std::vector<const LoggedRequest*> requests;
  // The pointers in `requests` point into this vector, so it has to outlive them and stay
  // unchanged.
  const std::vector<LoggedRequest> logged = fake.requests(Channel::rt);
  for (const LoggedRequest& request : logged) {
    if (request.kind == "c" && request.params.isMember("start_move")) requests.push_back(&request);
  }
  // A motion begins as its request is answered: that request is the last received before it.
  std::vector<std::chrono::steady_clock::time_point> starts;
  for (const MotionSpan& motion : fake.motions()) {
    const LoggedRequest* begun = nullptr;
    for (const LoggedRequest* request : requests) {
      // Compared on the wall clock, but the steady time is returned. Requests at 10 and 20 with a
      // motion begun at 21 give the one at 20, as the later match overwrites the earlier.
      if (request->wallTime <= motion.begun) begun = request;
    }
    if (begun != nullptr) starts.push_back(begun->time);
  }
  return starts;
}

std::vector<std::vector<ReceivedCommand>> motionCommands(const FakeController& fake) {
  const std::vector<std::chrono::steady_clock::time_point> starts = motionStarts(fake);
  const std::vector<ReceivedCommand> received = fake.commands();
  // One entry per request, so indexes agree with motionStarts; a refused request can leave its
  // entry empty.
  std::vector<std::vector<ReceivedCommand>> motions(starts.size());
  for (std::size_t motion = 0; motion < starts.size(); ++motion) {
    std::vector<ReceivedCommand>& commands = motions[motion];
    for (const ReceivedCommand& command : received) {
      if (command.receivedOn != UdpSource::command || command.time < starts[motion]) continue;
      if (commands.empty()) {
        // Skips what the motion before still had under way: ids 57, 58, 2, 3, 4, 2 give the run 2,
        // 3, 4. The second 2 does not rise and ends it.
        if (command.id != kFirstMotionId) continue;
        // A run that begins after the next start is the next motion's.
        if (motion + 1 < starts.size() && command.time >= starts[motion + 1]) break;
      } else if (command.id <= commands.back().id) {
        break;
      }
      commands.push_back(command);
    }
  }
  return motions;
}

}  // namespace kelmon_test
