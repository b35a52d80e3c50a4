// The fake arm's device rules that the robot's operations do not reach: requests sent as they
// stand on the robot's link.
#include <gmock/gmock.h>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;

using SdkFakeDevicesTest = DeviceTest;

// Sends requests that break the fake arm's rules for the panel, Modbus, signals and registers, and
// compares each answer with the one in the table. Plain refusals give -1, while the Modbus
// commands answer with an object holding an error number. The arm is shared by all rows, and its
// state is compared at the end to show that no refused request changed it.
TEST_F(SdkFakeDevicesTest, RefusalsAsTheRulesSay) {
  // An integer register of two elements, so that bias 2, three values and the fraction 1.5 each
  // fail for a reason of their own.
  arm_.defineRegister("cnt", FakeArm::RegisterType::integer, parseJson("[1, 2]"));
  const struct {
    const char* kind;
    const char* name;
    const char* params;
    // Modbus gives 1 for a function code the command does not take, 2 for a range running past
    // address 255 and 3 for bad data, such as 65536, which does not fit 16 bits, or one value
    // where two are announced.
    const char* answer;
  } cases[] = {
      {"s", "device.io.dorsel", R"({"vout": "48v", "mode": "rs485"})", "-1"},
      {"s", "device.io.dorsel", R"({"mode": "RS485"})", "-1"},
      {"c", "modbusRTU.register.rw", R"({"slave_addr": 1, "fun_cmd": 5, "reg_addr": 0, "num": 1})",
       R"({"error": 1})"},
      {"c", "modbusRTU.register.rw",
       R"({"slave_addr": 1, "fun_cmd": 3, "reg_addr": 255, "num": 2})", R"({"error": 2})"},
      {"c", "modbusRTU.register.rw",
       R"({"slave_addr": 1, "fun_cmd": 16, "reg_addr": 0, "num": 2, "data_array": [1, 65536]})",
       R"({"error": 3})"},
      {"c", "modbusRTU.coil.rw", R"({"slave_addr": 1, "fun_cmd": 15, "coil_addr": 0, "num": 2,
                                     "data_array": [true]})",
       R"({"error": 3})"},
      {"c", "modbusRTU.data.rw", R"({"send_len": 1, "rev_len": 1, "send_data": [1]})",
       R"({"error": -1})"},
      {"g", "device.io", R"({"DO.DI0_0": null})", "-1"},
      {"g", "device.io", R"({"DO.DO0_0": null, "AI.AI0_4": null})", "-1"},
      {"c", "device.io.out.do", R"({"name": "DO0_0", "value": 1})", "-1"},
      {"c", "device.io.out.ao", R"({"name": "DI0_0", "value": 1})", "-1"},
      {"g", "register.values", R"({"cnt.#2": null})", "-1"},
      {"g", "register.values", R"({"cnt.#x": null})", "-1"},
      {"c", "register.write", R"({"name": "cnt", "bias": 2, "value": 1})", "-1"},
      {"c", "register.write", R"({"name": "cnt", "bias": 0, "value": 1.5})", "-1"},
      {"c", "register.write", R"({"name": "cnt", "value": [1, 2, 3], "type": "array"})", "-1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " " + row.params);
    EXPECT_EQ(ask(row.kind, row.name, row.params), parseJson(row.answer));
  }
  EXPECT_EQ(arm_.panelVout(), "off");
  EXPECT_EQ(arm_.panelMode(), "ai");
  EXPECT_EQ(arm_.registerValue("cnt"), parseJson("[1, 2]"));
  // The refused write began with a valid 1. Still reading 0 shows that the data is checked before
  // any of it is stored.
  EXPECT_EQ(arm_.modbusValue(1, FakeArm::ModbusTable::holdingRegisters, 0), 0);
}

TEST_F(SdkFakeDevicesTest, TheWholeSignalTable) {
  // Differs from the analog default of 0.0, so the table must show the stored value.
  arm_.setSignal("AO1_3", 1.5);
  const Json::Value table = ask("g", "device.io", "null");
  for (const char* group : {"DI", "DO", "AI", "AO"}) {
    SCOPED_TRACE(group);
    // The first letter tells digital groups, with 32 signals starting false, from analog ones,
    // with 8 starting at 0.0.
    const bool digital = group[0] == 'D';
    EXPECT_EQ(table[group].size(), digital ? 32u : 8u);
    EXPECT_EQ(table[group][std::string(group) + "0_0"], digital ? Json::Value(false) : 0.0);
  }
  EXPECT_EQ(table["AO"]["AO1_3"], 1.5);
  EXPECT_EQ(ask("g", "device.io", R"({"AO.AO1_3": null, "DI.DI1_15": null})"),
            parseJson(R"({"AO.AO1_3": 1.5, "DI.DI1_15": false})"));
}

}  // namespace
