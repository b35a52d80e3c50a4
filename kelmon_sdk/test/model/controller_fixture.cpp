/*
 * Connects the service to the fake controller before a test, and filters the fake's request log
 * and the global log for the assertions.
 */
#include "model/controller_fixture.h"

#include <sstream>

namespace kelmon_test {

void ControllerTest::SetUp() {
  std::error_code ec;
  service_->start(ec);
  ASSERT_FALSE(ec) << ec.message();
  // Waits up to five seconds for the fake to see the main link, so tests do not start without it.
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 1, 5s));
}

std::vector<Json::Value> ControllerTest::received(const std::string& kind,
                                                  const std::string& name) const {
  std::vector<Json::Value> params;
  for (const LoggedRequest& request : fake_.requests()) {
    // isMember throws on values such as numbers or arrays, so the object check must come first.
    if (request.kind == kind && request.params.isObject() && request.params.isMember(name)) {
      params.push_back(request.params[name]);
    }
  }
  return params;
}

std::size_t ControllerTest::requestCount() const { return fake_.requests().size(); }

std::vector<std::string> globalLogLines(const std::string& text) {
  std::istringstream log(globalLogText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace kelmon_test
