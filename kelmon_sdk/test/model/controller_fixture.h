// A service connected to a fresh fake controller (started by SetUp), for the model and
// force-control tests, and readers of what the fake received and the global log holds.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "network/kservice.h"
#include "network/link_fixture.h"
#include "support/fake_controller.h"

namespace kelmon_test {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The parameters of every command (kind "c") or get ("g") named `name` received so far.
  std::vector<Json::Value> received(const std::string& kind, const std::string& name) const;
  // Requests of every kind received so far.
  std::size_t requestCount() const;

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  FakeController fake_;
  std::shared_ptr<tarvo::KService> service_ =
      std::make_shared<tarvo::KService>(fake_.address(), FakeController::kMainPort);
};

// The global log's lines that contain `text`.
std::vector<std::string> globalLogLines(const std::string& text);

}  // namespace kelmon_test
