// Building the local model: the arm type from the robot type name, the chain and the robot
// model from the arm description, and the refusals.
#include <gmock/gmock.h>

#include <optional>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "model/controller_fixture.h"
#include "model/local_model_probe.h"
#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "modelling/kinematics/chainiksolverpos_lma.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"

namespace kelmon_test {
namespace {

using tarvo::pavlinType;

// The kind of arm, told by the position IK solver the robot model chose for it.
std::optional<Model::MechUnitType> solverKind(Model::RobotModel& model) {
  Model::ChainIkSolverPosAnalytical* solver = model.GetIkPosSolver();
  if (dynamic_cast<Model::ChainIkSolverPos_7dof*>(solver) != nullptr) return Model::kArmAngle7;
  if (dynamic_cast<Model::ChainIkSolverPos_PAVLIN_6*>(solver) != nullptr) {
    return Model::kCollaborative6;
  }
  if (dynamic_cast<Model::ChainIkSolverPos_LMA*>(solver) != nullptr) return Model::kGeneral6;
  // Reached for a null solver too, since dynamic_cast of a null pointer gives null.
  return std::nullopt;
}

// Either error is empty and both optionals are set, or error holds the text and both are empty.
struct Outcome {
  std::string error;  // what() of the ExecutionException, empty when built
  std::optional<pavlinType> type;
  std::optional<Model::MechUnitType> kind;
};

// The axis count is a template argument of the model, so each count needs its own instantiation.
// Any exception other than ExecutionException passes through and fails the test.
template <std::uint16_t DoF>
Outcome build(const std::shared_ptr<tarvo::KService>& service, const std::string& name) {
  try {
    LocalModelProbe<DoF> model(service, robotInfo(name));
    return {"", model.local().type, solverKind(*model.local().model)};
  } catch (const tarvo::ExecutionException& error) {
    return {error.what(), std::nullopt, std::nullopt};
  }
}

// The refusal's ending: exception text 17 followed directly by the robot type name.
std::string unsupported(const std::string& name) {
  return std::string(tarvo::internal::getExceptionStr(17)) + name;
}

// The ending for a description that could not be loaded: exception text 16 followed by the message
// of the error code.
std::string loadError(int value) {
  return std::string(tarvo::internal::getExceptionStr(16)) + code(value).message();
}

class LocalModelConstructionTest : public ControllerTest {
 protected:
  // The arm and the name are independent: the arm decides the scripted description and the model's
  // axis count, the name is what the constructor must recognise. This lets a test pair a six-axis
  // arm with a seven-axis name.
  Outcome buildOn(FixtureArm arm, const std::string& name) {
    const DescribedArm description = makeArmDescription(arm);
    scriptArmDescription(fake_, description);
    // Turns the run-time axis count into the template argument; the default branch stands for
    // seven.
    switch (description.axes) {
      case 5:
        return build<5>(service_, name);
      case 6:
        return build<6>(service_, name);
      default:
        return build<7>(service_, name);
    }
  }
};

// The rows show two ways of matching. The pavlin names must match whole, so "pavlin7-A" and
// "pavlin3 " with its trailing space are refused. The others are found inside a longer name, as
// KQ7 in "xxKQ7-yy", and case counts: "tvr5" is refused. A recognised name is still refused when
// its axis count differs from the model's.
TEST_F(LocalModelConstructionTest, TypeNamesChooseTheArmType) {
  const struct {
    FixtureArm arm;
    const char* name;
    std::optional<pavlinType> type;  // none: refused with text 17 and the name
    Model::MechUnitType kind;
  } rows[] = {
      {FixtureArm::pavlin3, "pavlin3", pavlinType::pavlin3, Model::kCollaborative6},
      {FixtureArm::pavlin3, "pavlin7", pavlinType::pavlin7, Model::kCollaborative6},
      {FixtureArm::pavlin3, "pavlin7-A", std::nullopt, {}},
      {FixtureArm::pavlin3, "pavlin3 ", std::nullopt, {}},
      {FixtureArm::sixAxis, "TVR5-Q800", pavlinType::TVR5, Model::kGeneral6},
      {FixtureArm::sixAxis, "JV5", pavlinType::TVR5, Model::kGeneral6},
      {FixtureArm::sixAxis, "tvr5", std::nullopt, {}},
      {FixtureArm::sixAxis, "xxKQ7-yy", pavlinType::TVK7, Model::kGeneral6},
      {FixtureArm::sixAxis, "TVK12", pavlinType::TVK12, Model::kGeneral6},
      {FixtureArm::sixAxis, "KQ12-B", pavlinType::TVK12, Model::kGeneral6},
      {FixtureArm::sixAxis, "TVR3", pavlinType::TVR3, Model::kGeneral6},
      {FixtureArm::fiveAxis, "JV4-x", pavlinType::TVR4, Model::kGeneral6},
      {FixtureArm::pavlinPro7, "pavlinPro7", pavlinType::pavlinPro7, Model::kArmAngle7},
      {FixtureArm::pavlinPro7, "pavlinPro3", pavlinType::pavlinPro3, Model::kArmAngle7},
      // Types whose axes differ from the model's.
      {FixtureArm::sixAxis, "pavlinPro7", std::nullopt, {}},
      {FixtureArm::fiveAxis, "pavlin3", std::nullopt, {}},
      {FixtureArm::pavlinPro7, "TVR5", std::nullopt, {}},
      {FixtureArm::pavlinPro7, "pavlin7", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = buildOn(row.arm, row.name);
    // Refused rows leave kind at its default, which is not compared.
    if (row.type) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.type, row.type);
      EXPECT_EQ(outcome.kind, row.kind);
    } else {
      // Matches the ending alone, so what() may carry other text in front of it.
      EXPECT_THAT(outcome.error, ::testing::EndsWith(unsupported(row.name)));
    }
  }
}

TEST_F(LocalModelConstructionTest, RobotModelHoldsTheDescription) {
  const DescribedArm description = makeArmDescription(FixtureArm::sixAxis);
  scriptArmDescription(fake_, description);
  LocalModelProbe<6> probe(service_, robotInfo(description.typeName));
  Model::RobotModel& model = *probe.local().model;

  Model::RobDimensions dims{};
  // The reply's lengths are a thousand times the model's. The comparison below is exact, so the
  // model has to divide by 1000 as well; multiplying by 0.001 can differ in the last bit.
  for (std::size_t k = 0; k < 21; ++k)
    dims[k] = description.reply["rd"][Json::ArrayIndex(k)].asDouble() / 1000.0;
  EXPECT_EQ(model.GetRobDimensions(), dims);
  EXPECT_EQ(model.GetWfParams().size(), 66u);
  // The fixture's entry k holds 0.02·(k + 1), so index 43 must read 0.02·44 = 0.88 on a six-axis
  // arm.
  EXPECT_EQ(model.GetNfParams()[43], 0.02 * 44) << "only the seven-axis types replace it";
  EXPECT_EQ(model.GetMaxLoad(), 5.0);
  // ASSERT, because the loop below indexes six joint models and would read past the end of a
  // shorter list.
  ASSERT_EQ(model.GetJointModels().size(), 6u);
  for (std::size_t j = 0; j < 6; ++j) {
    const Model::JointModel& joint = model.GetJointModels()[j];
    EXPECT_EQ(joint.GetName(), "robot_joint");
    const Model::JointKinematicLimits& limits = joint.GetLimits();
    EXPECT_DOUBLE_EQ(limits.max_pos_allowed, description.upper[j]);
    EXPECT_DOUBLE_EQ(limits.min_pos_allowed, description.lower[j]);
    // The allowed range and the full range are the same, with no margin between them. The
    // velocity, acceleration and jerk limits stay at zero, so they cannot be read as real bounds.
    EXPECT_EQ(limits.max_pos, limits.max_pos_allowed);
    EXPECT_EQ(limits.min_pos, limits.min_pos_allowed);
    EXPECT_EQ(limits.max_vel, 0.0);
    EXPECT_EQ(limits.max_acc, 0.0);
    EXPECT_EQ(limits.max_jerk, 0.0);
  }
}

TEST_F(LocalModelConstructionTest, SevenAxisTypesReplaceTwoParameters) {
  const DescribedArm description = makeArmDescription(FixtureArm::pavlinPro7);
  scriptArmDescription(fake_, description);
  const std::pair<const char*, std::pair<double, double>> rows[] = {
      {"pavlinPro7", {-0.006432889228060048, 0.007339095464720663}},
      {"pavlinPro3", {-0.0421214173767579, -0.001276563094552711}},
  };
  // Both names are built on the same scripted reply, so the difference in values can come from the
  // name alone.
  for (const auto& [name, values] : rows) {
    LocalModelProbe<7> probe(service_, robotInfo(name));
    const std::vector<double>& nf = probe.local().model->GetNfParams();
    // The neighbour just below the replaced pair must keep the description's value, 0.02·43 =
    // 0.86, which catches a replacement that is off by one index.
    EXPECT_EQ(nf[42], 0.02 * 43);
    EXPECT_EQ(nf[43], values.first);
    EXPECT_EQ(nf[44], values.second);
  }
}

// Every segment as the fixture built it: joints, tips, and link inertias.
TEST(LocalModelChainTest, ChainMatchesTheFixtureArm) {
  for (FixtureArm arm :
       {FixtureArm::sixAxis, FixtureArm::pavlin3, FixtureArm::pavlinPro7, FixtureArm::fiveAxis}) {
    const DescribedArm description = makeArmDescription(arm);
    SCOPED_TRACE(description.typeName);
    tarvo::internal::ArmDescription read;
    // An error code converts to true when it holds an error, so ASSERT_FALSE means the reply was
    // read. The chain is built straight from the reply here, without a service or a model.
    ASSERT_FALSE(tarvo::internal::readArmDescription(description.reply, read));
    // The five-axis and six-axis arms share TVR5; their different axis counts reach createChain
    // through its second argument.
    const auto type = arm == FixtureArm::pavlin3      ? pavlinType::pavlin3
                      : arm == FixtureArm::pavlinPro7 ? pavlinType::pavlinPro7
                                                      : pavlinType::TVR5;
    const KDL::Chain chain = tarvo::internal::createChain(type, description.axes, read);
    // Checked before the loop, which uses one index for both chains.
    ASSERT_EQ(chain.getNrOfSegments(), description.chain.getNrOfSegments());
    for (unsigned i = 0; i < chain.getNrOfSegments(); ++i) {
      SCOPED_TRACE(i);
      const KDL::Segment& built = chain.getSegment(i);
      const KDL::Segment& fixture = description.chain.getSegment(i);
      // Segments and joints are numbered from 0, and the fixed ones count as well, so the number
      // in a joint's name is its segment's index.
      EXPECT_EQ(built.getName(), "Segment " + std::to_string(i));
      EXPECT_EQ(built.getJoint().getName(), "JOINT" + std::to_string(i));
      EXPECT_EQ(built.getJoint().getType(), fixture.getJoint().getType());
      EXPECT_TRUE(KDL::Equal(built.getFrameToTip(), fixture.getFrameToTip(), 1e-12));
      const KDL::RigidBodyInertia& a = built.getInertia();
      const KDL::RigidBodyInertia& b = fixture.getInertia();
      EXPECT_NEAR(a.getMass(), b.getMass(), 1e-12);
      EXPECT_TRUE(KDL::Equal(a.getCOG(), b.getCOG(), 1e-12));
      // All nine entries of the 3x3 matrix are compared, so products of inertia count as well as
      // the diagonal.
      for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(a.getRotationalInertia().data[k], b.getRotationalInertia().data[k], 1e-12);
      }
    }
  }
}

TEST_F(LocalModelConstructionTest, FailedLoadsThrowTheLoadError) {
  Json::Value fewerJoints = makeArmDescription(FixtureArm::sixAxis).reply;
  // The reply still describes six axes but announces five joints, which a six-axis model must
  // refuse. The seven-axis reply below is unchanged and fails for the same reason from the other
  // side.
  fewerJoints["joint_num"] = 5;
  Json::Value moreJoints = makeArmDescription(FixtureArm::pavlinPro7).reply;
  // A negative answer is passed on as the error itself, and a string in place of the description
  // gives the same -260. A joint count other than the model's gives 261, and an answer without the
  // key 257.
  const std::pair<kelmon_test::Script, int> rows[] = {
      {Script::value(-260), -260},       {Script::value(Json::Value("model")), -260},
      {Script::value(fewerJoints), 261}, {Script::value(moreJoints), 261},
      {Script::missingKey(), 257},
  };
  for (const auto& [answer, value] : rows) {
    SCOPED_TRACE(value);
    fake_.script("g", "eci.robot_model", answer);
    // Calls build directly, because buildOn would script a good description over the answer under
    // test.
    const Outcome outcome = build<6>(service_, "TVR5");
    EXPECT_THAT(outcome.error, ::testing::EndsWith(loadError(value)));
  }
}

}  // namespace
}  // namespace kelmon_test
