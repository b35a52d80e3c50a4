// The arm classes over Robot_T: collaborative arms of 5, 6 and 7 axes, industrial arms of 3, 4
// and 6.
#include "robot/rt_controller_holder.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {

// These member templates are defined in a source file, so other sources link only against the axis
// counts instantiated explicitly below; a new count needs its own line there. Those lines cover
// the members defined up to that point, which is why Cobot's enableCollisionDetection is
// instantiated beside its own definition.
template <unsigned short DoF>
IndustrialRobot<DoF>::IndustrialRobot() = default;

template <unsigned short DoF>
IndustrialRobot<DoF>::IndustrialRobot(const std::string& remoteIp, const std::string& localIp)
    : Robot_T<WorkType::industrial, DoF>(remoteIp, localIp) {}

template <unsigned short DoF>
IndustrialRobot<DoF>::~IndustrialRobot() = default;

template <unsigned short DoF>
Cobot<DoF>::Cobot() : impld_(std::make_unique<Impld>()) {}

template <unsigned short DoF>
Cobot<DoF>::Cobot(const std::string& remoteIp, const std::string& localIp)
    : Robot_T<WorkType::collaborative, DoF>(remoteIp, localIp), impld_(std::make_unique<Impld>()) {
  // The address goes to impl_ here as well as to the base constructor. The base is a template
  // depending on DoF, so without this-> the compiler would not look for impl_ in it.
  this->impl_->setLocalIp(localIp);
}

// Defaulted here, where Impld is a complete type, as make_unique above requires.
template <unsigned short DoF>
Cobot<DoF>::~Cobot() = default;

template class IndustrialRobot<3>;
template class IndustrialRobot<4>;
template class IndustrialRobot<6>;
template class Cobot<5>;
template class Cobot<6>;
template class Cobot<7>;

pavlinRobot::pavlinRobot() = default;

pavlinRobot::pavlinRobot(const std::string& remoteIp, const std::string& localIp)
    : Cobot<6>(remoteIp, localIp) {}

pavlinRobot::~pavlinRobot() = default;

pavlinKq5Robot::pavlinKq5Robot() = default;

pavlinKq5Robot::pavlinKq5Robot(const std::string& remoteIp, const std::string& localIp)
    : Cobot<5>(remoteIp, localIp) {}

pavlinKq5Robot::~pavlinKq5Robot() = default;

pavlinOvikRobot::pavlinOvikRobot() = default;

pavlinOvikRobot::pavlinOvikRobot(const std::string& remoteIp, const std::string& localIp)
    : Cobot<7>(remoteIp, localIp) {}

pavlinOvikRobot::~pavlinOvikRobot() = default;

StandardRobot::StandardRobot() : impld_(std::make_unique<Impld>()) {}

StandardRobot::StandardRobot(const std::string& remoteIp, const std::string& localIp)
    : IndustrialRobot<6>(remoteIp, localIp), impld_(std::make_unique<Impld>()) {
  // The industrial base constructor makes no such call, so this class makes it. IndustrialRobot<6>
  // is a concrete type, so impl_ needs no this->.
  impl_->setLocalIp(localIp);
}

StandardRobot::~StandardRobot() = default;

// Takes no local address and, unlike StandardRobot, never calls setLocalIp.
LMB3Robot::LMB3Robot(const std::string& remoteIp) : IndustrialRobot<3>(remoteIp, "") {}

LMB3Robot::~LMB3Robot() = default;

LMB4Robot::LMB4Robot(const std::string& remoteIp) : IndustrialRobot<4>(remoteIp, "") {}

LMB4Robot::~LMB4Robot() = default;

}  // namespace tarvo
