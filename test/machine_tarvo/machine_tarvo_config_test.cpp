// The "tarvo_config" section of the machine configuration file.
#include <gmock/gmock.h>

#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Each load starts from a complete, valid section that the test may damage, so a failure can be
// traced to that one edit. The log capture is constructed before the configuration and so sees
// whatever loading reports.
class MachineTarvoConfigTest : public ::testing::Test {
 protected:
  // Loads the fixture's file after `edit`.
  bool Load(const std::function<void(YAML::Node&)>& edit) {
    YAML::Node root = MachineTarvoYaml("10.0.0.2", "10.0.0.9");
    edit(root);
    return config_.LoadFromFile(WriteYaml((directory_ / "machine.yaml").string(), root));
  }
  // The first ERROR line of the failed load (the loader's check line follows it).
  std::string LoadError() const {
    const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
    // With no error logged this gives an empty string, which then fails the caller's check for the
    // "read " prefix instead of reading from an empty vector.
    return errors.empty() ? "" : errors.front();
  }

  test_support::TempDir directory_;
  test_support::LogCapture log_;
  MachineTarvoConfig config_;
};

TEST_F(MachineTarvoConfigTest, ReadsBothAddressesAndBothLimitLists) {
  ASSERT_TRUE(Load([](YAML::Node&) {}));
  const TarvoConfig& config = config_.get_tarvo_config();
  EXPECT_EQ(config.arm_ip, "10.0.0.2");
  EXPECT_EQ(config.host_ip, "10.0.0.9");
  // The two lists hold different values, as do the two addresses, so a mix-up between keys would
  // show.
  EXPECT_THAT(config.max_energy, ElementsAre(1.5, 2.5, 3.5, 4.5, 5.5, 6.5));
  EXPECT_THAT(config.max_momentum, ElementsAre(10, 20, 30, 40, 50, 60));
  EXPECT_TRUE(LinesAt(log_, spdlog::level::err).empty());
}

// The setter needs no load before it: it is used here on a fresh configuration.
TEST_F(MachineTarvoConfigTest, SetReplacesTheSettings) {
  TarvoConfig replacement;
  replacement.arm_ip = "10.0.0.7";
  replacement.max_energy = {1, 2, 3, 4, 5, 6};
  config_.set_tarvo_config(replacement);
  EXPECT_EQ(config_.get_tarvo_config().arm_ip, "10.0.0.7");
  EXPECT_THAT(config_.get_tarvo_config().max_energy, ElementsAre(1, 2, 3, 4, 5, 6));
}

// One way to damage the section and what must be left after the refused load.
struct BrokenSection {
  const char* name;
  std::function<void(YAML::Node&)> edit;
  // Keys read before the failing one keep their values.
  bool addresses_read;
  // HasSubstr matches any text when given an empty string, so such rows check only the start and
  // end of the message.
  const char* error_fragment;  // empty: the YAML library's own text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BrokenSection. Failures then show the case name instead of raw bytes.
void PrintTo(const BrokenSection& section, std::ostream* out) { *out << section.name; }

class MachineTarvoBrokenConfigTest : public MachineTarvoConfigTest,
                                     public ::testing::WithParamInterface<BrokenSection> {};

TEST_P(MachineTarvoBrokenConfigTest, IsRefusedWithTheReadError) {
  EXPECT_FALSE(Load(GetParam().edit));
  const std::string error = LoadError();
  EXPECT_THAT(error, StartsWith("read "));
  EXPECT_THAT(error, EndsWith(" of tarvo config failed"));
  EXPECT_THAT(error, ::testing::HasSubstr(GetParam().error_fragment));
  const TarvoConfig& config = config_.get_tarvo_config();
  EXPECT_EQ(config.arm_ip, GetParam().addresses_read ? "10.0.0.2" : "");
  EXPECT_EQ(config.host_ip, GetParam().addresses_read ? "10.0.0.9" : "");
  // Holds for every row. When max_energy is at fault, the valid max_momentum in the file is not
  // stored either, and a list of seven values is refused without being kept.
  EXPECT_TRUE(config.max_momentum.empty());
}

// Values(5) gives [1, 2, 3, 4, 5]. The node becomes a sequence only with the first push_back, so a
// count of 0 would give a null node, not an empty list.
YAML::Node Values(std::size_t count) {
  YAML::Node list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(1.0 + static_cast<double>(i));
  return list;
}

// The counts 5 and 7 lie on either side of the required 6. Removing the whole section is the one
// case that leaves the addresses unread. The last argument turns each name into a test name
// suffix, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sections, MachineTarvoBrokenConfigTest,
    ::testing::Values(
        BrokenSection{"NoSection", [](YAML::Node& root) { root.remove("tarvo_config"); }, false,
                      ""},
        BrokenSection{"NoMaxEnergy",
                      [](YAML::Node& root) { root["tarvo_config"].remove("max_energy"); }, true,
                      ""},
        BrokenSection{"TextInMaxEnergy",
                      [](YAML::Node& root) { root["tarvo_config"]["max_energy"] = "heavy"; }, true,
                      ""},
        BrokenSection{"FiveEnergyValues",
                      [](YAML::Node& root) { root["tarvo_config"]["max_energy"] = Values(5); },
                      true, "max_energy holds 5 values, 6 needed"},
        BrokenSection{"SevenMomentumValues",
                      [](YAML::Node& root) { root["tarvo_config"]["max_momentum"] = Values(7); },
                      true, "max_momentum holds 7 values, 6 needed"}),
    [](const ::testing::TestParamInfo<BrokenSection>& info) { return info.param.name; });

}  // namespace
}  // namespace machine_tarvo_test
