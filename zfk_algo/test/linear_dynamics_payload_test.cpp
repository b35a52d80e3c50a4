// Folding a flange payload into the parameter sets, per type, from the payload lists.
#include <gtest/gtest.h>

#include <map>

#include "modelling/dynamics/linear_inverse_dynamic_solver.h"

namespace {

using Model::LinearInverseDynamicSolver;
using Model::MechUnitType;
using Set = LinearInverseDynamicSolver::ParamSet;

// Describes how a type lays out its parameters with friction: first_block inertial values and
// three friction values for the first joint, then seven inertial and three friction values for
// each further joint. With first_block 1 and six joints that makes 4 + 5 * 10 = 54 entries.
struct TypeSizes {
  MechUnitType type;
  unsigned joints;
  unsigned first_block;
  // Whether the type also has a parameter set without friction. Where it is false, loading that
  // set must change nothing.
  bool friction_free;
};
const TypeSizes kTypes[] = {
    {Model::kSphericalWrist6, 6, 1, false}, {Model::kOffsetWrist6, 6, 1, false},
    {Model::kArmAngle7, 7, 3, true},        {Model::kCollaborative6, 6, 1, true},
    {Model::kGeneral6, 6, 3, true},         {Model::kGeneral6WithoutDh, 6, 3, true}};

// Gives each entry its own value, so Ramp(66, 1, 1) runs from 1 to 66 and Ramp(45, -1, -1) from -1
// to -45.
std::vector<double> Ramp(std::size_t size, double start, double step) {
  std::vector<double> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = start + step * i;
  return v;
}

// C_k = 0.1·(k + 1), so that every coefficient is told apart.
const std::vector<double> kCoeffs = Ramp(27, 0.1, 0.1);

// Each type gets the same 27 coefficients. That is as many as the longest list reads, the one for
// the general arm without DH, whose last index is 26.
LinearInverseDynamicSolver SolverOf(const TypeSizes& t) {
  return LinearInverseDynamicSolver(t.joints, Ramp(66, 1.0, 1.0), Ramp(45, -1.0, -1.0),
                                    std::vector<double>(14, 0.3), kCoeffs, 10.0,
                                    KDL::Vector(0, 0, -9.81), t.type);
}

// Holds first moments, that is mass times centre of mass, instead of the centre itself. The
// inertia is about the centre of mass.
struct Payload {
  double m, mx, my, mz, ixx, iyy, izz, ixy, ixz, iyz;
};
// The values all differ, so that swapping two of them shows up. The centre of mass lies at (0.15,
// 0.25, 0.35).
const Payload kPayload{2.0, 0.3, 0.5, 0.7, 0.11, 0.13, 0.17, 0.019, 0.023, 0.029};

LoadInertia LoadOf(const Payload& p) {
  // Avoids dividing by a zero mass. The first moment is then set directly, so the record holds
  // exactly the listed numbers and not a product of rounded quotients.
  LoadInertia load(p.m, p.m > 0 ? KDL::Vector(p.mx, p.my, p.mz) / p.m : KDL::Vector::Zero());
  load.m_first_moment = KDL::Vector(p.mx, p.my, p.mz);
  load.SetInetia(p.ixx, p.iyy, p.izz, p.ixy, p.ixz, p.iyz);
  return load;
}

// The payload with its inertia moved from the centre of mass to the flange origin.
Payload AboutTheOrigin(Payload p) {
  // Without mass there is nothing to shift, and the divisions below would fail.
  if (p.m <= 0) return p;
  const double x = p.mx / p.m, y = p.my / p.m, z = p.mz / p.m;
  // The parallel axis theorem. For the sample payload ixx becomes 0.11 + 2 * (0.0625 + 0.1225) =
  // 0.48.
  p.ixx += p.m * (y * y + z * z);
  p.iyy += p.m * (x * x + z * z);
  p.izz += p.m * (x * x + y * y);
  // The products are entries of the inertia tensor, which carry a negative sign, hence the
  // subtraction: 0.019 - 2 * 0.15 * 0.25 = -0.056.
  p.ixy -= p.m * x * y;
  p.ixz -= p.m * x * z;
  p.iyz -= p.m * y * z;
  return p;
}

// The changes the payload lists give, by with-friction index: the lists take the inertia about
// the flange origin, the record holds it about the centre of mass.
std::map<int, double> ExpectedChanges(MechUnitType type, const Payload& about_cog) {
  const Payload p = AboutTheOrigin(about_cog);
  const auto& c = kCoeffs;
  // Pairs the coefficients in order with the listed indices, so the position in the list matters:
  // for the spherical wrist, index 4 is second and changes by c[1] * m = 0.2 * 2 = 0.4. The other
  // formulas of a type start reading after the coefficients used up here.
  const auto masses = [&](std::initializer_list<int> indices) {
    std::map<int, double> changes;
    int k = 0;
    for (const int index : indices) changes[index] = c[k++] * p.m;
    return changes;
  };
  std::map<int, double> d;
  switch (type) {
    case Model::kSphericalWrist6:
      d = masses({0, 4, 8, 9, 14, 17, 19, 20});
      d[34] = c[8] * p.m + c[11] * p.mz + c[16] * p.iyy;
      d[37] = c[9] * p.m + c[12] * p.mz + c[17] * p.iyy;
      d[40] = c[10] * p.m + c[13] * p.mz;
      d[44] = c[18] * p.ixx - c[19] * p.iyy;
      d[48] = c[19] * p.izz;
      d[49] = -c[14] * p.mx;
      d[50] = -c[15] * p.my;
      break;
    case Model::kOffsetWrist6:
      d = masses({0, 4, 6, 8, 9, 14, 16, 18, 19, 24, 27, 30});
      // This type adds some inertia terms without a coefficient. Its last two entries also take my
      // before mx, the reverse of the other types.
      d[34] = c[12] * p.m + c[15] * p.mz + p.ixx;
      d[37] = c[13] * p.m + c[16] * p.mz + p.ixx;
      d[40] = c[14] * p.m + c[17] * p.mz;
      d[44] = p.iyy - p.ixx;
      d[48] = p.izz;
      d[49] = c[18] * p.my;
      d[50] = -c[19] * p.mx;
      break;
    case Model::kArmAngle7:
      d = masses({6, 9, 12, 26, 29, 32});
      d[46] = c[6] * p.iyy + c[7] * p.mz + c[8] * p.m;
      d[49] = c[9] * p.iyy + c[10] * p.mz + c[11] * p.m;
      d[52] = c[12] * p.mz + c[13] * p.m;
      // The coefficients c[16] to c[18] are skipped: no change listed for this type uses them.
      d[56] = c[14] * p.ixx + c[15] * p.iyy;
      d[60] = c[19] * p.izz;
      d[61] = c[20] * p.mx;
      d[62] = c[21] * p.my;
      break;
    case Model::kCollaborative6:
      d = masses({0, 4, 8, 9, 14, 17, 20});
      d[34] = c[7] * p.iyy + c[8] * p.mz + c[9] * p.m;
      d[37] = c[10] * p.iyy + c[11] * p.mz + c[12] * p.m;
      d[40] = c[13] * p.mz + c[14] * p.m;
      d[44] = c[15] * p.ixx + c[16] * p.iyy;
      d[48] = c[20] * p.izz;
      d[49] = c[21] * p.mx;
      d[50] = c[22] * p.my;
      break;
    case Model::kGeneral6:
    case Model::kGeneral6WithoutDh: {
      const bool offset = type == Model::kGeneral6WithoutDh;
      d = offset ? masses({0, 2, 6, 10, 11, 16, 19, 22, 26, 29, 32})
                 : masses({0, 6, 10, 11, 16, 19, 22, 26, 29, 32});
      // The arm without DH has one more mass entry, at index 2, which moves each later coefficient
      // up by one.
      const int k = offset ? 11 : 10;
      d[36] = c[k] * p.iyy + c[k + 1] * p.mz + c[k + 2] * p.m;
      d[39] = c[k + 3] * p.iyy + c[k + 4] * p.mz + c[k + 5] * p.m;
      d[42] = c[k + 6] * p.mz + c[k + 7] * p.m;
      d[46] = c[k + 8] * p.ixx + c[k + 9] * p.iyy;
      d[47] = c[k + 10] * p.ixy;
      d[48] = c[k + 11] * p.ixz;
      d[49] = c[k + 12] * p.iyz;
      d[50] = c[k + 13] * p.izz;
      d[51] = c[k + 14] * p.mx;
      d[52] = c[k + 15] * p.my;
      break;
    }
    default:
      break;
  }
  return d;
}

// Removes the friction triples of all earlier joints from an index. With first_block 1, index 34
// lies in block 1 + 30 / 10 = 4 and becomes 34 - 12 = 22. The result is meaningful for inertial
// entries, not for friction ones.
int NoFrictionIndex(const TypeSizes& t, int wf) {
  const int k0 = static_cast<int>(t.first_block);
  const int block = wf < k0 + 3 ? 0 : 1 + (wf - k0 - 3) / 10;
  return wf - 3 * block;
}

void ExpectChanges(const TypeSizes& t, LinearInverseDynamicSolver& solver, const Payload& p) {
  const std::map<int, double> expected = ExpectedChanges(t.type, p);
  solver.ApplyLoad(LoadOf(p), Set::kWithFriction);
  const std::vector<double> base_wf = Ramp(66, 1.0, 1.0);
  const std::vector<double>& wf = solver.LoadedParams(Set::kWithFriction);
  for (int i = 0; i < 66; ++i) {
    const auto it = expected.find(i);
    // Entries missing from the map must stay put, which covers the friction values and the unused
    // tail of the vector too.
    EXPECT_NEAR(wf[i] - base_wf[i], it == expected.end() ? 0.0 : it->second, 1e-12)
        << "type " << t.type << " wf " << i;
  }
  solver.ApplyLoad(LoadOf(p), Set::kNoFriction);
  std::vector<double> nf_changes(45, 0.0);
  // Stays all zero for types without a friction-free set, so the loop below then requires the base
  // vector unchanged.
  if (t.friction_free) {
    for (const auto& [wf_index, change] : expected)
      nf_changes[NoFrictionIndex(t, wf_index)] = change;
  }
  const std::vector<double> base_nf = Ramp(45, -1.0, -1.0);
  const std::vector<double>& nf = solver.LoadedParams(Set::kNoFriction);
  for (int i = 0; i < 45; ++i) {
    EXPECT_NEAR(nf[i] - base_nf[i], nf_changes[i], 1e-12) << "type " << t.type << " nf " << i;
  }
}

TEST(ApplyLoad, AddsThePayloadAtTheListedEntriesOfEachType) {
  for (const TypeSizes& t : kTypes) {
    LinearInverseDynamicSolver solver = SolverOf(t);
    ExpectChanges(t, solver, kPayload);
  }
}

// One solver sees several payloads in a row. If a load were added to the previous result instead
// of the base, the changes would pile up and the last two checks would fail.
TEST(ApplyLoad, ZeroPayloadAndRepeatedCallsLeaveTheBaseVectors) {
  for (const TypeSizes& t : kTypes) {
    LinearInverseDynamicSolver solver = SolverOf(t);
    ExpectChanges(t, solver, Payload{});
    for (int i = 0; i < 3; ++i) {
      Payload p = kPayload;
      p.m += i;
      solver.ApplyLoad(LoadOf(p), Set::kWithFriction);
      solver.ApplyLoad(LoadOf(p), Set::kNoFriction);
    }
    ExpectChanges(t, solver, kPayload);
    ExpectChanges(t, solver, Payload{});
  }
}

// With mass and first moments at zero nothing but the products can act. In the general arm index
// 47 then changes by 2.1 * 0.019 = 0.0399.
TEST(ApplyLoad, ProductsOfInertiaEnterOnlyTheGeneralArms) {
  const Payload products{0, 0, 0, 0, 0, 0, 0, 0.019, 0.023, 0.029};
  for (const TypeSizes& t : kTypes) {
    LinearInverseDynamicSolver solver = SolverOf(t);
    ExpectChanges(t, solver, products);
    const bool general = t.type == Model::kGeneral6 || t.type == Model::kGeneral6WithoutDh;
    const auto changes = ExpectedChanges(t.type, products);
    // The count is tested first because at() throws when the type has no entry 47.
    EXPECT_EQ(changes.count(47) > 0 && changes.at(47) != 0.0, general);
  }
}

// Fifty entries fall short of the 54 this type needs. The loaded vector keeps the length and the
// values of the base.
TEST(ApplyLoad, SolverWhoseVectorsDoNotFitItsTypeKeepsTheBase) {
  LinearInverseDynamicSolver solver(6, Ramp(50, 1.0, 1.0), Ramp(45, -1.0, -1.0),
                                    std::vector<double>(12, 0.3), kCoeffs, 10.0,
                                    KDL::Vector(0, 0, -9.81), Model::kCollaborative6);
  solver.ApplyLoad(LoadOf(kPayload), Set::kWithFriction);
  EXPECT_EQ(solver.LoadedParams(Set::kWithFriction), Ramp(50, 1.0, 1.0));
}

}  // namespace
