// The six Robot_T instances, for sources that define Robot_T members of their own and
// instantiate each of them explicitly: TARVO_FOR_EACH_ROBOT_T(M) expands M(work type, axis
// count) once per instance. Robot_T itself is instantiated in robot_t.cpp, so such a source
// is compiled on its own, outside the unity batches (kelmon_sdk/CMakeLists.txt).
#pragma once

#define TARVO_FOR_EACH_ROBOT_T(M)                                                 \
  M(::tarvo::WorkType::industrial, 3)                                             \
  M(::tarvo::WorkType::industrial, 4)                                             \
  M(::tarvo::WorkType::industrial, 6)                                             \
  M(::tarvo::WorkType::collaborative, 5)                                          \
  M(::tarvo::WorkType::collaborative, 6)                                          \
  M(::tarvo::WorkType::collaborative, 7)
