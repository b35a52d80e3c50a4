// Empty base class template of the library's service and controller classes.
#pragma once

namespace tarvo {

template <typename T>
class Base {};

}  // namespace tarvo
