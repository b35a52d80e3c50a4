// The fixture of the hand guiding, frame, tool set, controller log and utility tests: the
// device fixture's robot and captured log, with readers of codes and requests for tables.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <system_error>
#include <vector>

#include "device_fixture.h"

namespace kelmon_test {

// Success for 0, else the library's code `expected`.
inline ::testing::AssertionResult hasCode(const std::error_code& ec, int expected) {
  if (expected == 0 ? !ec : ec == code(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "code " << ec.value() << " (" << ec.category().name() << "), expected " << expected;
}

class UtilitiesTest : public DeviceTest {
 protected:
  // The parameters of the last request naming `name`; null when none came.
  Json::Value lastSent(const std::string& name) const {
    const std::vector<LoggedRequest> requests = fake_.requests();
    for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
      if (request->params.isObject() && request->params.isMember(name)) {
        return request->params[name];
      }
    }
    return Json::Value();
  }

  std::error_code ec_;
};

}  // namespace kelmon_test
