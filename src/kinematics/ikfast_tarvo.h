// Closed-form forward and inverse kinematics of the six-axis arm.
//
// The expressions were derived from the standard DH model below (lengths in metres, angles in
// radians; delta = atan2(0.04999839, 0.39999729), the upper arm carried as the length of
// (0.39999729, 0.04999839)):
//
//   joint  theta                 d        a                      alpha
//   1      q1                    0.328    0                      -pi/2
//   2      q2 - pi/2 + delta     0        0.40310999864793257    pi
//   3      q3 - pi/2 + delta     0        -0.05                  -pi/2
//   4      q4                    0.4      0                      pi/2
//   5      q5                    -0.136   0                      -pi/2
//   6      q6                    0.1035   0                      0
//
// Poses pass as eetrans (flange position) and eerot (rotation, row-major). The functions keep no
// state between calls; calls that fill separate solution lists may run at the same time.
#pragma once

#include "kinematics/ikfast_solution.h"

namespace ikfast_tarvo {

using IkReal = double;

// Clears solutions and adds every joint solution of the pose; true when there is one. pfree is
// not read: the arm has no free parameters.
bool ComputeIk(const IkReal* eetrans, const IkReal* eerot, const IkReal* pfree,
               ikfast::IkSolutionListBase<IkReal>& solutions);
// As ComputeIk; the last argument is not read.
bool ComputeIk2(const IkReal* eetrans, const IkReal* eerot, const IkReal* pfree,
                ikfast::IkSolutionListBase<IkReal>& solutions, void* userdata);
// Flange pose of the six joint angles j.
void ComputeFk(const IkReal* j, IkReal* eetrans, IkReal* eerot);

int GetNumFreeParameters();
int* GetFreeParameters();
int GetNumJoints();
int GetIkRealSize();
const char* GetIkFastVersion();
int GetIkType();
// MD5 of the model description in ikfast_tarvo_model.txt, in the hash frame of the solver.
const char* GetKinematicsHash();

}  // namespace ikfast_tarvo
