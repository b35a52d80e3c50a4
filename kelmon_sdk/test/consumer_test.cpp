// Uses the library as an application does: public headers only, linked with libkelmonSDK.so.
#include <gtest/gtest.h>

#include "kelmon_sdk/base.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/format.h"
#include "kelmon_sdk/model.h"
#include "kelmon_sdk/motion_command.h"
#include "kelmon_sdk/nrt_motion_control.h"
#include "kelmon_sdk/rl_task_motion_control.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_supported_fields.h"
#include "kelmon_sdk/types.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The library's logs go to the working directory: a temporary one.
class TemporaryDirectory : public ::testing::Environment {
 public:
  // mkdtemp overwrites the XXXXXX part of its argument in place, so the name has to be a writable
  // local array and not a pointer to a string literal.
  void SetUp() override {
    char name[] = "/tmp/kelmon_consumer_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory_ = name;
    // The old directory has to be read before the change below; TearDown can only find its way
    // back through this saved path.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    // Step back out first, so the process is not standing in the directory that the next line
    // deletes.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

 private:
  std::filesystem::path directory_;
  std::filesystem::path previous_;
};

// The initialiser runs before main, which registers the environment before gtest starts its tests.
// Gtest takes ownership of the object and deletes it, so it must not be deleted here; the variable
// only gives the call a place at namespace scope.
const auto* const kDirectory = ::testing::AddGlobalTestEnvironment(new TemporaryDirectory);

class Service : public tarvo::Base<Service> {};

TEST(SdkConsumerTest, PublicInterfaceWorksThroughTheSharedLibrary) {
  // Creating one object instantiates the Base template with a type of the application's own. The
  // cast to void below keeps the otherwise unused variable from raising a warning.
  const Service service;
  (void)service;

  // The enumerator turns into a std::error_code without a cast, which compiles only while the
  // public header registers the enumeration as an error code type.
  std::error_code code = tarvo::internal::ApiErrorCode::parameterExceedLimit;
  // name() returns a C string; the std::string on the right makes this a comparison of text, not
  // of addresses.
  EXPECT_EQ(code.category().name(), std::string("kelmon-SDK"));
  EXPECT_EQ(code.message(), "参数错误,数值超出范围");
#if FMT_VERSION < 100000
  // The bare number is expected, without the category name, and only when fmt is older than
  // version 10.
  EXPECT_EQ(fmt::format("{}", code), "258");
#endif

  tarvo::CartesianPosition position{1, 2, 3, 0, 0, 0};
  position.conf = {1, 0, 2};
  EXPECT_EQ(fmt::format("{}", position), "trans:[1, 2, 3], rpy:[0, 0, 0], conf:[1, 0, 2]");
  EXPECT_EQ(fmt::format("{}", tarvo::StopLevel::stop2), "stop2");

  // Two elements do not make a Frame, so the constructor throws instead of filling up the rest.
  EXPECT_THROW(tarvo::Frame({1.0, 2.0}), tarvo::ArgumentException);
  try {
    // Thrown as the derived type and caught as its base. The text carries both tags, the family
    // first, then the specific kind, then the caller's "x".
    throw tarvo::RealtimeStateException("x");
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_STREQ(error.what(), "实时模式异常: 状态错误: x");
  }
}

// The motion controllers compile from the public headers alone, and their operations are
// exported; a robot hands the objects out, built on its connection.
TEST(SdkConsumerTest, MotionControllerInterfaces) {
  using Nrt = tarvo::MotionControl<tarvo::MotionControlMode::NrtCommand>;
  using Task = tarvo::MotionControl<tarvo::MotionControlMode::NrtRLTask>;
  // These checks look at declarations only: no object is created and no connection is needed.
  static_assert(std::is_constructible_v<Nrt, std::shared_ptr<tarvo::KService>>);
  static_assert(std::is_constructible_v<Task, std::shared_ptr<tarvo::KService>>);
  static_assert(!std::is_copy_constructible_v<Nrt>);
  // Taking an address forces the linker to find the symbol in the shared library, so an operation
  // that is not exported breaks the build of this test. The spelled-out pointer type also pins the
  // signature. Nothing is called.
  void (Nrt::*start)(std::error_code&) = &Nrt::start;
  void (Nrt::*append)(const std::vector<tarvo::MoveLCommand>&, std::string&, std::error_code&) =
      &Nrt::appendCommand<tarvo::MoveLCommand>;
  void (Nrt::*execute)(const std::vector<tarvo::MoveJCommand>&, std::error_code&) =
      &Nrt::executeCommand<tarvo::MoveJCommand>;
  std::vector<tarvo::WorkToolInfo> (Task::*tools)(std::error_code&) = &Task::getToolsInfo;
  EXPECT_TRUE(start && append && execute && tools);

  // The text is cut at the star, which ends up in neither part: "absj#4*pick" leaves "absj#4" in
  // the first argument, changed in place, and "pick" in the second.
  std::string id = "absj#4*pick";
  std::string custom;
  tarvo::truncCmdId(id, custom);
  EXPECT_EQ(id, "absj#4");
  EXPECT_EQ(custom, "pick");
}

TEST(SdkConsumerTest, MoveRecords) {
  using namespace tarvo;
  const NrtCommand plain;
  const MoveWaitCommand wait(std::chrono::milliseconds(5));
  const MoveAbsJCommand joint(JointPosition(6, 0.0), 100, -1);
  const MoveSPCommand spiral(CartesianPosition(), 0.05, 0.01, 6.28, true, 200);
  // The table refers to the records above through their common base, so nothing is sliced or
  // copied and the records must outlive it. A speed or zone that is not given reads -1, except in
  // the spiral, whose zone is 0.
  const struct {
    const NrtCommand& command;
    double speed;
    double zone;
  } cases[] = {{plain, -1, -1}, {wait, -1, -1}, {joint, 100, -1}, {spiral, 200, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.command.speed, c.speed);
    EXPECT_EQ(c.command.zone, c.zone);
    EXPECT_TRUE(c.command.customInfo.empty());
  }
  EXPECT_EQ(joint.jointSpeed, -1);
  EXPECT_EQ(spiral.rotSpeed, -1);
  EXPECT_EQ(MoveLCommand(CartesianPosition(), 1, 2).offset.type, CartesianPosition::Offset::none);

  MoveCFCommand circle(CartesianPosition({1, 2, 3, 0, 0, 0}), CartesianPosition(), 1.5, 10, 20);
  circle.rotType = 2;
  // The copy is held through the base type, as in a mixed list of commands. It has to keep the
  // fields of the derived record, including rotType, which was set after construction.
  const std::unique_ptr<NrtCommand> copy = std::make_unique<MoveCFCommand>(circle);
  // A cast to a reference throws std::bad_cast if the object were no longer a MoveCFCommand, so a
  // lost type fails the test here.
  const auto& copied = dynamic_cast<const MoveCFCommand&>(*copy);
  EXPECT_EQ(copied.angle, 1.5);
  EXPECT_EQ(copied.rotType, 2);
  EXPECT_EQ(copied.target.trans, circle.target.trans);
  EXPECT_EQ(copied.zone, 20);
  EXPECT_STREQ(RtSupportedFields::jointPos_m, "q_m");
}

// The model and force-control objects a robot hands out: their exported instances link.
TEST(SdkConsumerTest, ModelAndForceControlInterfaces) {
  using Model = tarvo::pavlinModel<6>;
  using Force = tarvo::ForceControl_T<6>;
  static_assert(std::is_constructible_v<Model, std::shared_ptr<tarvo::KService>, tarvo::Info>);
  static_assert(std::is_constructible_v<tarvo::Model_T<3>, std::shared_ptr<tarvo::KService>>);
  static_assert(!std::is_copy_constructible_v<Model>);
  std::array<double, 16> (Model::*pose)(const std::array<double, 6>&, tarvo::SegmentFrame) =
      &Model::getCartPose;
  std::array<double, 36> (Model::*jacobian)(const std::array<double, 6>&, tarvo::SegmentFrame) =
      &Model::jacobian;
  // Since C++17 noexcept is part of the function type, so this line stops compiling if the
  // operation loses it.
  void (Force::*energy)(const std::array<double, 6>&, std::error_code&) noexcept =
      &Force::setJointMaxEnergy;
  void (Force::*init)(tarvo::FrameType, std::error_code&) noexcept = &Force::fcInit;
  EXPECT_TRUE(pose && jacobian && energy && init);
  EXPECT_EQ(fmt::format("{}", tarvo::FrameType::rail), "rail");
  // A value without an enumerator still formats, as "unknown".
  EXPECT_EQ(fmt::format("{}", static_cast<tarvo::FrameType>(7)), "unknown");
}

// Every arm class builds from the public headers; without an address none connects.
template <typename Robot>
void expectUnconnectedWithoutAnAddress() {
  // The robot is destroyed through a BaseRobot pointer at the end of this function, which is
  // undefined without a virtual destructor.
  static_assert(std::has_virtual_destructor_v<Robot>);
  static_assert(!std::is_copy_constructible_v<Robot> && !std::is_move_constructible_v<Robot>);
  auto robot = std::make_unique<Robot>();
  std::error_code ec;
  robot->connectToRobot(ec);
  EXPECT_EQ(ec.value(), 256);
  // The robot can be neither copied nor moved, so only its ownership moves to the base pointer.
  std::unique_ptr<tarvo::BaseRobot> base = std::move(robot);
  EXPECT_TRUE(base->queryEventInfo(tarvo::Event::moveExecution, ec).empty());
  // ec still held 256 from the connection attempt; 255 shows that the query stored its own result.
  EXPECT_EQ(ec.value(), 255);
}

TEST(SdkConsumerTest, RobotClasses) {
  expectUnconnectedWithoutAnAddress<tarvo::pavlinRobot>();
  expectUnconnectedWithoutAnAddress<tarvo::pavlinKq5Robot>();
  expectUnconnectedWithoutAnAddress<tarvo::pavlinOvikRobot>();
  expectUnconnectedWithoutAnAddress<tarvo::StandardRobot>();
  // These constructors take the address and are given no error code to fill, so the failure
  // arrives as an exception.
  EXPECT_THROW(tarvo::LMB3Robot(""), tarvo::NetworkException);
  EXPECT_THROW(tarvo::LMB4Robot(""), tarvo::NetworkException);
  static_assert(std::is_base_of_v<tarvo::BaseCobot, tarvo::pavlinRobot>);
  static_assert(!std::is_base_of_v<tarvo::BaseCobot, tarvo::StandardRobot>);
  static_assert(!std::is_default_constructible_v<tarvo::LMB3Robot>);
}

// The register instances, IO and the RS485 pass-through link against the shared library; an
// unconnected robot reports 256 and a failed exchange still appends its zero bytes.
template <typename T>
void expectRegisterUnreachable(tarvo::BaseRobot& robot) {
  // Value-initialised, so the write below passes a defined value: false, zero or an empty vector.
  T value{};
  std::error_code ec;
  robot.readRegister("cnt", 0, value, ec);
  EXPECT_EQ(ec.value(), 256);
  robot.writeRegister("cnt", 0, value, ec);
  EXPECT_EQ(ec.value(), 256);
}

TEST(SdkConsumerTest, DeviceOperationsUnconnected) {
  tarvo::pavlinRobot robot;
  expectRegisterUnreachable<bool>(robot);
  expectRegisterUnreachable<int>(robot);
  expectRegisterUnreachable<float>(robot);
  expectRegisterUnreachable<std::vector<bool>>(robot);
  expectRegisterUnreachable<std::vector<int>>(robot);
  expectRegisterUnreachable<std::vector<float>>(robot);
  std::error_code ec;
  // The returned false cannot be told from a real reading; only the error code shows that the call
  // failed.
  EXPECT_FALSE(robot.getDO(0, 0, ec));
  EXPECT_EQ(ec.value(), 256);
  // The answer is appended to what the vector already holds: two bytes of 7 stay in front and two
  // zero bytes follow. A caller that reuses a vector has to clear it first.
  std::vector<std::uint8_t> answer(2, 7);
  robot.DRRS485SendData(1, 2, {1}, answer, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{7, 7, 0, 0}));
  EXPECT_EQ(robot.getKeypadState(ec), tarvo::KeypadState{});
  EXPECT_EQ(ec.value(), 256);
}

}  // namespace
