/*
 * Builds, on first use, a table with one row per supported mechanism type and hands out a pointer
 * to the row of a given type. Each row pairs a regressor function with the numbers that size its
 * matrices and with the parameter entries a flange payload changes. Those entries are numbered in
 * the with-friction set, where three friction columns follow the first block and each later block
 * of seven inertial parameters. The two index methods convert between that numbering and the
 * friction-free one.
 */
#include "modelling/dynamics/linear_dynamics_layouts.h"

#include "modelling/dynamics/regressors/regressors.h"

namespace Model {
namespace {

using Q = LoadQuantity;

// Mass terms C[first], C[first + 1], ... at the given with-friction indices.
std::vector<LoadEntry> MassTerms(std::initializer_list<int> indices, int first = 0) {
  // The position in the list picks the coefficient: {6, 9, 12} gives C[0] to entry 6, C[1] to 9
  // and C[2] to 12. An inserted index shifts every later coefficient by one, as the extra 2 in the
  // kGeneral6WithoutDh row does.
  std::vector<LoadEntry> entries;
  for (const int index : indices) entries.push_back({index, {{Q::kMass, first++}}});
  return entries;
}

std::vector<LoadEntry> Concat(std::vector<LoadEntry> head, std::initializer_list<LoadEntry> tail) {
  head.insert(head.end(), tail);
  return head;
}

const std::vector<TypeLayout>& Layouts() {
  // In each row wf_length is InertialCount() + 3 · joints, such as 36 + 18 = 54, a nonzero
  // nf_length equals InertialCount(), and the coefficient count is one more than the highest C
  // index used. The solver sizes its buffers from these numbers, so they must change together.
  static const std::vector<TypeLayout> layouts = {
      {kSphericalWrist6, 6, 54, 0, 1, 20, GravityInput::kSignOfZ, CoulombSign::kBeyondEpsilon,
       regressors::SphericalWrist6,
       Concat(MassTerms({0, 4, 8, 9, 14, 17, 19, 20}),
              {{34, {{Q::kMass, 8}, {Q::kMz, 11}, {Q::kIyy, 16}}},
               {37, {{Q::kMass, 9}, {Q::kMz, 12}, {Q::kIyy, 17}}},
               {40, {{Q::kMass, 10}, {Q::kMz, 13}}},
               {44, {{Q::kIxx, 18}, {Q::kIyy, 19, -1.0}}},
               {48, {{Q::kIzz, 19}}},
               {49, {{Q::kMx, 14, -1.0}}},
               {50, {{Q::kMy, 15, -1.0}}}})},
      {kOffsetWrist6, 6, 54, 0, 1, 20, GravityInput::kSignOfZ, CoulombSign::kExactZero,
       regressors::OffsetWrist6,
       Concat(MassTerms({0, 4, 6, 8, 9, 14, 16, 18, 19, 24, 27, 30}),
              {{34, {{Q::kMass, 12}, {Q::kMz, 15}, {Q::kIxx, -1}}},
               {37, {{Q::kMass, 13}, {Q::kMz, 16}, {Q::kIxx, -1}}},
               {40, {{Q::kMass, 14}, {Q::kMz, 17}}},
               {44, {{Q::kIyy, -1}, {Q::kIxx, -1, -1.0}}},
               {48, {{Q::kIzz, -1}}},
               {49, {{Q::kMy, 18}}},
               {50, {{Q::kMx, 19, -1.0}}}})},
      {kArmAngle7, 7, 66, 45, 3, 22, GravityInput::kWhole, CoulombSign::kExactZero,
       regressors::ArmAngle7,
       Concat(MassTerms({6, 9, 12, 26, 29, 32}),
              {{46, {{Q::kIyy, 6}, {Q::kMz, 7}, {Q::kMass, 8}}},
               {49, {{Q::kIyy, 9}, {Q::kMz, 10}, {Q::kMass, 11}}},
               {52, {{Q::kMz, 12}, {Q::kMass, 13}}},
               {56, {{Q::kIxx, 14}, {Q::kIyy, 15}}},
               {60, {{Q::kIzz, 19}}},
               {61, {{Q::kMx, 20}}},
               {62, {{Q::kMy, 21}}}})},
      {kCollaborative6, 6, 54, 36, 1, 23, GravityInput::kZOnly, CoulombSign::kBeyondEpsilon,
       regressors::Collaborative6,
       Concat(MassTerms({0, 4, 8, 9, 14, 17, 20}),
              {{34, {{Q::kIyy, 7}, {Q::kMz, 8}, {Q::kMass, 9}}},
               {37, {{Q::kIyy, 10}, {Q::kMz, 11}, {Q::kMass, 12}}},
               {40, {{Q::kMz, 13}, {Q::kMass, 14}}},
               {44, {{Q::kIxx, 15}, {Q::kIyy, 16}}},
               {48, {{Q::kIzz, 20}}},
               {49, {{Q::kMx, 21}}},
               {50, {{Q::kMy, 22}}}})},
      {kGeneral6, 6, 56, 38, 3, 26, GravityInput::kWhole, CoulombSign::kExactZero,
       regressors::General6,
       Concat(MassTerms({0, 6, 10, 11, 16, 19, 22, 26, 29, 32}),
              {{36, {{Q::kIyy, 10}, {Q::kMz, 11}, {Q::kMass, 12}}},
               {39, {{Q::kIyy, 13}, {Q::kMz, 14}, {Q::kMass, 15}}},
               {42, {{Q::kMz, 16}, {Q::kMass, 17}}},
               {46, {{Q::kIxx, 18}, {Q::kIyy, 19}}},
               {47, {{Q::kIxy, 20}}},
               {48, {{Q::kIxz, 21}}},
               {49, {{Q::kIyz, 22}}},
               {50, {{Q::kIzz, 23}}},
               {51, {{Q::kMx, 24}}},
               {52, {{Q::kMy, 25}}}})},
      {kGeneral6WithoutDh, 6, 56, 38, 3, 27, GravityInput::kWhole, CoulombSign::kExactZero,
       regressors::General6WithOffset,
       Concat(MassTerms({0, 2, 6, 10, 11, 16, 19, 22, 26, 29, 32}),
              {{36, {{Q::kIyy, 11}, {Q::kMz, 12}, {Q::kMass, 13}}},
               {39, {{Q::kIyy, 14}, {Q::kMz, 15}, {Q::kMass, 16}}},
               {42, {{Q::kMz, 17}, {Q::kMass, 18}}},
               {46, {{Q::kIxx, 19}, {Q::kIyy, 20}}},
               {47, {{Q::kIxy, 21}}},
               {48, {{Q::kIxz, 22}}},
               {49, {{Q::kIyz, 23}}},
               {50, {{Q::kIzz, 24}}},
               {51, {{Q::kMx, 25}}},
               {52, {{Q::kMy, 26}}}})},
  };
  return layouts;
}

}  // namespace

int TypeLayout::WithFrictionIndex(int inertial) const {
  // With first_block = 1, parameter 0 stays at 0, parameter 1 moves to 4 past the first friction
  // triple, and parameter 8 is in block 2 and moves to 14.
  const int k0 = static_cast<int>(first_block);
  const int block = inertial < k0 ? 0 : 1 + (inertial - k0) / 7;
  return inertial + 3 * block;
}

int TypeLayout::NoFrictionIndex(int wf_index) const {
  // Inverse of WithFrictionIndex for inertial entries: with first_block = 1, entry 34 is in block
  // 4 and maps to 22. A friction index must not be passed, since 11 would map to 8, the place of
  // inertial entry 14.
  const int k0 = static_cast<int>(first_block);
  const int block = wf_index < k0 + 3 ? 0 : 1 + (wf_index - k0 - 3) / 10;
  return wf_index - 3 * block;
}

const TypeLayout* FindTypeLayout(MechUnitType type) {
  for (const TypeLayout& layout : Layouts()) {
    // The table is a const static, so this address stays valid while callers keep it.
    if (layout.type == type) return &layout;
  }
  return nullptr;
}

}  // namespace Model
