// Names of the state fields that the controller's real-time stream can carry. The state-data
// calls take these constants or the same literal texts.
#pragma once

namespace tarvo::RtSupportedFields {

// Maps readable C++ names to the exact key texts of the stream fields. The two often differ, so
// jointPos_m stands for "q_m" and keypads for "io_keypad". Each constant is a pointer to a
// literal, so == between two of them compares addresses; compare the characters to match a field
// name.
inline constexpr const char* jointPos_m = "q_m";
inline constexpr const char* jointPos_c = "q_c";
inline constexpr const char* jointVel_m = "dq_m";
inline constexpr const char* jointVel_c = "dq_c";
inline constexpr const char* jointAcc_m = "ddq_m";
inline constexpr const char* jointAcc_c = "ddq_c";
inline constexpr const char* tcpPose_m = "pos_m";
// A key of its own beside "pos_m"; the abc form is listed with the _m suffix only.
inline constexpr const char* tcpPoseAbc_m = "pos_abc_m";
inline constexpr const char* tcpPose_c = "pos_c";
inline constexpr const char* tcpVel_m = "pos_vel_m";
inline constexpr const char* tcpVel_c = "pos_vel_c";
inline constexpr const char* tcpAcc_m = "pos_acc_m";
inline constexpr const char* tcpAcc_c = "pos_acc_c";
// The three ex_ fields are listed with _m alone, without _c counterparts.
inline constexpr const char* exJointPos_m = "ex_q_m";
inline constexpr const char* exJointVel_m = "ex_dq_m";
inline constexpr const char* exMotor_m = "ex_motor_m";
inline constexpr const char* elbow_m = "psi_m";
inline constexpr const char* elbow_c = "psi_c";
// Elbow velocity and acceleration are listed with _c alone, unlike the elbow value itself.
inline constexpr const char* elbowVel_c = "psi_vel_c";
inline constexpr const char* elbowAcc_c = "psi_acc_c";
inline constexpr const char* tau_m = "tau_m";
inline constexpr const char* tau_c = "tau_c";
inline constexpr const char* tauFiltered_m = "tau_filtered_m";
inline constexpr const char* tauVel_c = "tau_vel_c";
inline constexpr const char* tauExt_inBase = "tau_ext_base";
inline constexpr const char* tauExt_inStiff = "tau_ext_stiff";
inline constexpr const char* theta_m = "theta_m";
inline constexpr const char* thetaVel_m = "theta_vel_m";
inline constexpr const char* motorTau = "motor_tau";
inline constexpr const char* motorTauFiltered = "motor_tau_filtered";
inline constexpr const char* keypads = "io_keypad";

}  // namespace tarvo::RtSupportedFields
