// The fake arm's devices: the panel, the RS485 device, Modbus tables, the keypad, IO signals
// and registers (rules in fake_arm.h).
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "support/fake_arm.h"

namespace kelmon_test {
namespace {

// Simulates an arm's peripherals behind controller commands: panel supply and mode, a serial
// device, Modbus tables, keypad, IO signals and registers. installDevices creates one Devices
// object and registers handlers that share it with the FakeArm methods through which tests prepare
// and inspect it. Devices' own methods take no lock, so their callers must hold its mutex.
// Commands validate fully before they store, so a refused one leaves the visible values as they
// were. The serial device's callback is copied under the lock but runs outside it.
constexpr int kDeviceRefusal = -1;
// These three are Modbus exception codes; modbusException puts them in the answer's "error"
// member.
constexpr int kIllegalFunction = 1;
constexpr int kIllegalAddress = 2;
constexpr int kIllegalValue = 3;

// The panel accepts each of these texts, but rs485Ready counts only "12v" and "24v" as powering
// the device.
const char* const kVoutTexts[] = {"off", "reserve", "12v", "24v"};
const char* const kModeTexts[] = {"ai", "rs485"};

// N is deduced from the array, so a list can grow without a separate count to maintain. The match
// is exact and case-sensitive.
template <std::size_t N>
bool isOneOfTexts(const Json::Value& value, const char* const (&texts)[N]) {
  if (!value.isString()) return false;
  for (const char* text : texts) {
    if (value.asString() == text) return true;
  }
  return false;
}

// The answer carries "error" alone; successful answers carry "data" instead.
Json::Value modbusException(int code) {
  Json::Value answer;
  answer["error"] = code;
  return answer;
}

// An integer member of the parameters; -1 when missing or of another kind.
int intParam(const Json::Value& params, const char* name) {
  // nullSingleton is a static null, so the reference stays valid when params is not an object. The
  // callers' checks turn the -1 into an exception: as a function code it is illegal, as a count it
  // is an illegal value, as a table address an illegal address.
  const Json::Value& member = params.isObject() ? params[name] : Json::Value::nullSingleton();
  return member.isInt() ? member.asInt() : -1;
}

// Accepts 0 to 65535, the range of a 16-bit register; -1 and 65536 both fail.
bool isModbusWord(const Json::Value& value) { return value.isUInt() && value.asUInt() <= 0xFFFF; }

bool fitsRegisterType(FakeArm::RegisterType type, const Json::Value& value) {
  switch (type) {
    case FakeArm::RegisterType::boolean:
      return value.isBool();
    case FakeArm::RegisterType::integer:
      // JsonCpp's isInt also accepts a whole-numbered double such as 2.0, so the stored type is
      // tested too. isInt then keeps large unsigned values out.
      return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
    case FakeArm::RegisterType::real:
      // A real register also takes integers, so 3 fits as well as 3.5.
      return value.isNumeric();
  }
  return false;
}

}  // namespace

// Holds the state the handlers and the test accessors share. The lock is taken by the callers
// because a method such as setIo calls another, findSignal, and std::mutex cannot be locked twice
// by one thread.
struct FakeArm::Devices {
  struct Slave {
    // One zero-filled array per table, indexed by the ModbusTable value, which must therefore stay
    // within 0 to 3.
    std::array<std::array<int, kModbusTableSize>, 4> tables{};
    std::array<int, kModbusTableSize>& table(ModbusTable which) {
      return tables[static_cast<std::size_t>(which)];
    }
  };
  struct Register {
    // Set by defineRegister; writeRegister checks values against it and never changes it.
    RegisterType type;
    Json::Value value;  // one value, or an array
  };

  // Creates the fixed set of signals: two boards with 16 ports each for digital groups and 4 for
  // analog ones. Names run from "DI0_0" to "DI1_15" and from "AI0_0" to "AI1_3".
  Devices() {
    for (const char* group : {"DI", "DO", "AI", "AO"}) {
      const bool digital = group[0] == 'D';
      Json::Value& signals = io[group] = Json::Value(Json::objectValue);
      for (int board = 0; board < 2; ++board) {
        for (int port = 0; port < (digital ? 16 : 4); ++port) {
          const std::string name =
              std::string(group) + std::to_string(board) + "_" + std::to_string(port);
          // The initial value's type matters: setIo later reads it to decide whether the signal
          // takes a boolean or a number.
          signals[name] = digital ? Json::Value(false) : Json::Value(0.0);
        }
      }
    }
  }

  // The signal's slot, null when it is not one.
  Json::Value* findSignal(const std::string& name) {
    // The first two characters pick the group, so "DI0_3" is looked up in "DI". A shorter name is
    // used whole and simply finds no group.
    const std::string group = name.substr(0, 2);
    // Membership is tested first because operator[] on a non-const object would create the missing
    // entry.
    if (!io.isMember(group) || !io[group].isMember(name)) return nullptr;
    return &io[group][name];
  }

  // Either setting may be left out and then keeps its value. Both are checked before either is
  // stored, so a good "vout" beside a bad "mode" changes nothing.
  Json::Value setDorsel(const Json::Value& params) {
    if (!params.isObject()) return kDeviceRefusal;
    // isMember tells an absent setting from one given as null; the latter is refused because it is
    // not a text.
    const bool voutGiven = params.isMember("vout");
    const bool modeGiven = params.isMember("mode");
    if ((voutGiven && !isOneOfTexts(params["vout"], kVoutTexts)) ||
        (modeGiven && !isOneOfTexts(params["mode"], kModeTexts))) {
      return kDeviceRefusal;
    }
    if (voutGiven) vout = params["vout"].asString();
    if (modeGiven) mode = params["mode"].asString();
    return 0;
  }

  // Whether a frame reaches the device: one is plugged in and the panel powers it in RS485
  // mode.
  bool rs485Ready() const { return device && mode == "rs485" && (vout == "12v" || vout == "24v"); }

  // Reads or writes `num` entries (one when `single`) of a table from `address`; `values`
  // holds the values of a write, null for a read.
  Json::Value modbus(int slaveAddress, ModbusTable table, int address, int num, bool single,
                     const Json::Value& values, bool coils) {
    // The count is checked before the address, so a request with both wrong reports an illegal
    // value.
    if (num <= 0) return modbusException(kIllegalValue);
    // The range may end exactly at the table's end: address + num equal to kModbusTableSize is
    // accepted.
    if (address < 0 || address + num > kModbusTableSize) return modbusException(kIllegalAddress);
    // The map creates a zeroed slave on first use, so an address no test has prepared still
    // answers, with zeros.
    std::array<int, kModbusTableSize>& entries = slaves[slaveAddress].table(table);
    const bool write = !values.isNull();
    const int count = single ? 1 : num;
    Json::Value answer;
    // Coil answers go under "rev_data" and register answers under "data_array". The reference
    // points into answer, so appending to out fills the reply.
    Json::Value& out = answer["data"][coils ? "rev_data" : "data_array"] =
        Json::Value(Json::arrayValue);
    if (write) {
      // Values beyond the count are ignored; too few are an illegal value.
      if (!values.isArray() || values.size() < static_cast<Json::ArrayIndex>(count)) {
        return modbusException(kIllegalValue);
      }
      // Checked in a pass of its own, so a bad third value does not leave the first two written.
      for (int i = 0; i < count; ++i) {
        if (coils ? !values[i].isBool() : !isModbusWord(values[i]))
          return modbusException(kIllegalValue);
      }
      for (int i = 0; i < count; ++i) {
        // Coils are stored as 0 or 1, which lets both kinds share the same integer tables.
        entries[address + i] = coils ? int(values[i].asBool()) : values[i].asInt();
      }
    }
    // Runs for writes too, so a write answers with what the table now holds: [7, 8] written at
    // address 0 with num 2 sets entries 0 and 1 and returns [7, 8].
    for (int i = 0; i < count; ++i) {
      out.append(coils ? Json::Value(entries[address + i] != 0)
                       : Json::Value(entries[address + i]));
    }
    return answer;
  }

  // Functions 3 and 4 read holding and input registers; 6 writes one holding register and 16
  // writes several. The choice of table, the single flag and the presence of values carry this
  // into modbus.
  Json::Value registerRw(const Json::Value& params) {
    const int function = intParam(params, "fun_cmd");
    const bool write = function == 6 || function == 16;
    ModbusTable table = ModbusTable::holdingRegisters;
    if (function == 4) table = ModbusTable::inputRegisters;
    if (function != 3 && function != 4 && !write) return modbusException(kIllegalFunction);
    const int slave = intParam(params, "slave_addr");
    // params is an object by now, since otherwise the function code would have been -1. An absent
    // "data_array" becomes an empty array rather than null, so the write fails as too short
    // instead of passing for a read.
    const Json::Value values = write ? params.get("data_array", Json::arrayValue) : Json::Value();
    return modbus(slave, table, intParam(params, "reg_addr"), intParam(params, "num"),
                  function == 6, values, false);
  }

  // The coil counterpart of registerRw: functions 1 and 2 read coils and discrete inputs, 5 writes
  // one coil and 15 several.
  Json::Value coilRw(const Json::Value& params) {
    const int function = intParam(params, "fun_cmd");
    const bool write = function == 5 || function == 15;
    ModbusTable table = ModbusTable::coils;
    if (function == 2) table = ModbusTable::discreteInputs;
    if (function != 1 && function != 2 && !write) return modbusException(kIllegalFunction);
    const int slave = intParam(params, "slave_addr");
    const Json::Value values = write ? params.get("data_array", Json::arrayValue) : Json::Value();
    return modbus(slave, table, intParam(params, "coil_addr"), intParam(params, "num"),
                  function == 5, values, true);
  }

  Json::Value getIo(const Json::Value& params) {
    // Null parameters ask for the whole tree, grouped as "DI", "DO", "AI" and "AO".
    if (params.isNull()) return io;
    if (!params.isObject()) return kDeviceRefusal;
    Json::Value answer(Json::objectValue);
    // The member names are the request and their values are ignored. One bad name refuses the
    // whole request, with no partial answer.
    for (const std::string& key : params.getMemberNames()) {
      const std::size_t dot = key.find('.');
      // The part before the dot must repeat the signal's own group: "DI.DI0_3" passes, "DO.DI0_3"
      // does not. The npos test has to come first, since dot + 1 would otherwise wrap to 0.
      if (dot == std::string::npos || key.substr(0, dot) != key.substr(dot + 1, 2)) {
        return kDeviceRefusal;
      }
      const Json::Value* value = findSignal(key.substr(dot + 1));
      if (value == nullptr) return kDeviceRefusal;
      answer[key] = *value;
    }
    return answer;
  }

  // Sets a signal of `group` from {"name", "value"}.
  Json::Value setIo(const char* group, const Json::Value& params) {
    if (!params.isObject() || !params["name"].isString()) return kDeviceRefusal;
    const std::string name = params["name"].asString();
    // rfind from position 0 is a prefix test; it keeps the "DO" command from reaching an "AO"
    // signal.
    if (name.rfind(group, 0) != 0) return kDeviceRefusal;
    Json::Value* slot = findSignal(name);
    const Json::Value& value = params["value"];
    // The slot's current type decides what it takes. Numbers are stored as doubles, so writing 1
    // to an analog signal keeps it a real value.
    if (slot == nullptr || (slot->isBool() ? !value.isBool() : !value.isNumeric())) {
      return kDeviceRefusal;
    }
    *slot = slot->isBool() ? value : Json::Value(value.asDouble());
    return 0;
  }

  // The register element or whole value a "register.values" key names; null when missing.
  const Json::Value* registerEntry(const std::string& key) const {
    // Splits at the last ".#", so "speed.#2" means element 2 of register "speed"; without the mark
    // the whole key is the name.
    const std::size_t mark = key.rfind(".#");
    const auto found = registers.find(mark == std::string::npos ? key : key.substr(0, mark));
    if (found == registers.end()) return nullptr;
    const Json::Value& value = found->second.value;
    if (mark == std::string::npos) return &value;
    const std::string digits = key.substr(mark + 2);
    // Six digits at most, so the index never exceeds 999999 and std::stoul can neither fail nor
    // overflow here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 6) {
      return nullptr;
    }
    const auto index = static_cast<Json::ArrayIndex>(std::stoul(digits));
    // A single value answers to index 0 as if it were an array of one.
    if (!value.isArray()) return index == 0 ? &value : nullptr;
    return index < value.size() ? &value[index] : nullptr;
  }

  // Answers under the keys as they were asked, so "speed.#2" comes back as "speed.#2". One unknown
  // key refuses the whole read.
  Json::Value readRegisters(const Json::Value& params) const {
    if (!params.isObject()) return kDeviceRefusal;
    Json::Value answer(Json::objectValue);
    for (const std::string& key : params.getMemberNames()) {
      const Json::Value* entry = registerEntry(key);
      if (entry == nullptr) return kDeviceRefusal;
      answer[key] = *entry;
    }
    return answer;
  }

  // Has two forms: type "array" replaces the whole value, and any other or missing type writes the
  // one element chosen by "bias". Registers are never created here.
  Json::Value writeRegister(const Json::Value& params) {
    if (!params.isObject() || !params["name"].isString()) return kDeviceRefusal;
    const auto found = registers.find(params["name"].asString());
    if (found == registers.end()) return kDeviceRefusal;
    Register& target = found->second;
    const Json::Value& value = params["value"];
    if (params["type"] == "array") {
      // The sizes must match, so a write cannot change an array register's length.
      if (!target.value.isArray() || !value.isArray() || value.size() != target.value.size()) {
        return kDeviceRefusal;
      }
      for (const Json::Value& entry : value) {
        if (!fitsRegisterType(target.type, entry)) return kDeviceRefusal;
      }
      target.value = value;
      return 0;
    }
    const Json::Value& bias = params["bias"];
    // "bias" is required even for a single-valued register, where it must be 0.
    if (!bias.isUInt() || !fitsRegisterType(target.type, value)) return kDeviceRefusal;
    if (!target.value.isArray()) {
      if (bias.asUInt() != 0) return kDeviceRefusal;
      target.value = value;
    } else {
      // The bound is needed because JsonCpp's operator[] grows an array when given an index past
      // its end.
      if (bias.asUInt() >= target.value.size()) return kDeviceRefusal;
      target.value[bias.asUInt()] = value;
    }
    return 0;
  }

  mutable std::mutex mutex;
  std::string vout = "off";
  std::string mode = "ai";
  // Empty until a test plugs a device in, and an empty one makes rs485Ready false.
  Rs485Device device;
  std::map<int, Slave> slaves;
  std::array<bool, 7> keys{};
  Json::Value io = Json::Value(Json::objectValue);
  // While this is false, the command that sets digital inputs is refused.
  bool inputSimulation = false;
  std::map<std::string, Register> registers;
};

// The handlers keep shared ownership of the returned object, so it remains valid for them even
// after the caller drops its pointer.
std::shared_ptr<FakeArm::Devices> FakeArm::installDevices(FakeController& controller) {
  const auto devices = std::make_shared<Devices>();
  // Runs a rule under the devices' lock.
  const auto rule = [devices](Json::Value (*apply)(Devices&, const Json::Value&)) {
    // apply is a plain function pointer, so the rules cannot capture anything and reach the state
    // through the reference passed in under the lock.
    return Script::compute([devices, apply](const Json::Value& params) {
      std::lock_guard<std::mutex> lock(devices->mutex);
      return apply(*devices, params);
    });
  };

  controller.script("s", "device.io.dorsel", rule([](Devices& d, const Json::Value& params) {
                      return d.setDorsel(params);
                    }));
  // The device runs outside the lock: a test may call the arm from it.
  controller.script(
      "c", "modbusRTU.data.rw", Script::compute([devices](const Json::Value& params) {
        // Left empty when the panel or plug is not ready, which the later test treats as no
        // device.
        Rs485Device device;
        {
          std::lock_guard<std::mutex> lock(devices->mutex);
          if (devices->rs485Ready()) device = devices->device;
        }
        // The frame may come as "send_data" in an object or as the bare parameters.
        const Json::Value& sent = params.isObject() ? params["send_data"] : params;
        std::vector<std::uint8_t> frame;
        for (const Json::Value& byte : sent.isArray() ? sent : Json::Value(Json::arrayValue)) {
          // Bytes must be 0 to 255 before the narrowing cast; this check comes ahead of the one
          // for a missing device.
          if (!byte.isUInt() || byte.asUInt() > 0xFF) return modbusException(kDeviceRefusal);
          frame.push_back(static_cast<std::uint8_t>(byte.asUInt()));
        }
        // Null counts as an empty frame and still reaches the device; other non-array values are
        // refused.
        if (!device || (!sent.isNull() && !sent.isArray())) return modbusException(kDeviceRefusal);
        Json::Value answer;
        Json::Value& bytes = answer["data"]["rev_data"] = Json::Value(Json::arrayValue);
        for (const std::uint8_t byte : device(frame)) bytes.append(byte);
        return answer;
      }));
  controller.script("c", "modbusRTU.register.rw", rule([](Devices& d, const Json::Value& params) {
                      return d.registerRw(params);
                    }));
  controller.script("c", "modbusRTU.coil.rw",
                    rule([](Devices& d, const Json::Value& params) { return d.coilRw(params); }));
  controller.script("g", "device.io.keypad", rule([](Devices& d, const Json::Value&) {
                      Json::Value keys(Json::arrayValue);
                      for (const bool key : d.keys) keys.append(key);
                      return keys;
                    }));
  controller.script("g", "device.io",
                    rule([](Devices& d, const Json::Value& params) { return d.getIo(params); }));
  controller.script("c", "device.io.out.do", rule([](Devices& d, const Json::Value& params) {
                      return d.setIo("DO", params);
                    }));
  controller.script("c", "device.io.out.ao", rule([](Devices& d, const Json::Value& params) {
                      return d.setIo("AO", params);
                    }));
  controller.script("c", "device.io.simu.di", rule([](Devices& d, const Json::Value& params) {
                      // With simulation on, the name must still start with "DI", so analog inputs
                      // stay out of reach of this command.
                      return d.inputSimulation ? d.setIo("DI", params) : kDeviceRefusal;
                    }));
  controller.script("g", "register.values", rule([](Devices& d, const Json::Value& params) {
                      return d.readRegisters(params);
                    }));
  controller.script("c", "register.write", rule([](Devices& d, const Json::Value& params) {
                      return d.writeRegister(params);
                    }));
  return devices;
}

std::string FakeArm::panelVout() const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  return devices_->vout;
}

std::string FakeArm::panelMode() const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  return devices_->mode;
}

void FakeArm::setRs485Device(Rs485Device device) {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  devices_->device = std::move(device);
}

// A slave not seen before reads as zeros. A negative address turns into a huge index, so at()
// throws std::out_of_range for it as for one past the end.
int FakeArm::modbusValue(int slave, ModbusTable table, int address) const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  return devices_->slaves[slave].table(table).at(static_cast<std::size_t>(address));
}

void FakeArm::setModbusValue(int slave, ModbusTable table, int address, int value) {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  devices_->slaves[slave].table(table).at(static_cast<std::size_t>(address)) = value;
}

// The keypad has seven keys; an index above 6 throws std::out_of_range.
void FakeArm::setKey(std::size_t index, bool pressed) {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  devices_->keys.at(index) = pressed;
}

// Returns null for an unknown name, which tells it apart from a signal that is false or 0.
Json::Value FakeArm::signal(const std::string& name) const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  const Json::Value* slot = devices_->findSignal(name);
  return slot != nullptr ? *slot : Json::Value();
}

// Stores directly, without setIo's group test or the simulation switch, so a test can drive inputs
// at any time. An unknown name is ignored.
void FakeArm::setSignal(const std::string& name, const Json::Value& value) {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  if (Json::Value* slot = devices_->findSignal(name)) *slot = value;
}

void FakeArm::setInputSimulation(bool on) { setInputSimulationOf(*devices_, on); }

// Takes the lock itself, so a caller must not already hold it.
void FakeArm::setInputSimulationOf(Devices& devices, bool on) {
  std::lock_guard<std::mutex> lock(devices.mutex);
  devices.inputSimulation = on;
}

bool FakeArm::inputSimulation() const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  return devices_->inputSimulation;
}

// Replaces both type and value of a register with the same name. An array given here fixes the
// length that later writes must match.
void FakeArm::defineRegister(const std::string& name, RegisterType type, const Json::Value& value) {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  devices_->registers[name] = Devices::Register{type, value};
}

// Looks up the plain name and returns the whole value; the ".#" element form is not understood
// here.
Json::Value FakeArm::registerValue(const std::string& name) const {
  std::lock_guard<std::mutex> lock(devices_->mutex);
  const auto found = devices_->registers.find(name);
  return found != devices_->registers.end() ? found->second.value : Json::Value();
}

}  // namespace kelmon_test
