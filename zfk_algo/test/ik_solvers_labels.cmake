# Read by ctest after the discovered cases of ik_solvers_test: they carry both labels.
foreach(test IN LISTS ik_solvers_test_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "robot_model;ik_solvers")
endforeach()
