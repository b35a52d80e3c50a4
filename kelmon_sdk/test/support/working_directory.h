// Runs a test program inside a fresh temporary working directory: the library's global log
// lives under the working directory, and spdlog's registry is process-wide.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"

namespace kelmon_test {

class TemporaryWorkingDirectory : public ::testing::Environment {
 public:
  void SetUp() override { directory_ = std::make_unique<test_support::TempWorkingDirectory>(); }
  void TearDown() override { directory_.reset(); }

 private:
  std::unique_ptr<test_support::TempWorkingDirectory> directory_;
};

}  // namespace kelmon_test
