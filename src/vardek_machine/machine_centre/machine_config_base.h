// Machine configuration: the sections every machine shares, read from one YAML file, and the
// hook through which a concrete machine reads its own section of the same file.
#pragma once

#include <string>

#include "vardek_machine/machine_centre/admittance_control.h"

namespace orvis::arm_control::machine {

class MachineConfigBase {
 public:
  struct MachineConfig {
    force_control::admittanceControl::AdmittanceControlConfig admittance_control_config;
    int control_loop_ms = 1;  // control period in milliseconds
    std::string dh_config_path = "/etc/vardek/arm_paras.yaml";
    int retry_num = 3;  // attempts of a move
    bool enalbe_contact_first_point = true;
    bool enable_admittance_control = true;
    bool enable_filter = false;
    bool save_debug = false;                    // YAML debug dumps of trajectory execution
    int interp_method = 0;                      // a MachineBase::InterpMethod
    double max_angle_vel = 3.141592653589793;   // rad/s
    double max_angle_acc = 1.5707963267948966;  // rad/s²
  };

  virtual ~MachineConfigBase() = default;

  // Reads "machine_config" and "admittance_control_config", then the machine's own section.
  // Every failure is logged and answered false; fields read before it keep their new values.
  bool LoadFromFile(const std::string& path);
  const MachineConfig& get_machine_config() const { return machine_config_; }
  void set_save_debug(bool save_debug) { machine_config_.save_debug = save_debug; }

 protected:
  virtual bool LoadMyConfig(const std::string& path) = 0;

  MachineConfig machine_config_;
};

}  // namespace orvis::arm_control::machine
