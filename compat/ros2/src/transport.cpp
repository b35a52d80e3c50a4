/*
 * Creates transports through a replaceable factory, whose default picks in-process or DDS by an
 * environment variable.
 */
#include "ros2_compat/transport.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ros2_compat {
namespace {

std::mutex factory_mutex;

std::shared_ptr<Transport> MakeDefaultTransport() {
  const char* choice = std::getenv("ROS2_COMPAT_TRANSPORT");
  if (choice != nullptr && std::strcmp(choice, "inproc") == 0) return MakeInProcessTransport();
  return MakeDdsTransport();
}

TransportFactory& Factory() {
  static TransportFactory factory = MakeDefaultTransport;
  return factory;
}

}  // namespace

void SetTransportFactory(TransportFactory factory) {
  std::lock_guard<std::mutex> lock(factory_mutex);
  // An empty factory brings the default back.
  Factory() = factory ? std::move(factory) : TransportFactory(MakeDefaultTransport);
}

std::shared_ptr<Transport> CreateTransport() {
  std::lock_guard<std::mutex> lock(factory_mutex);
  // The factory runs under the mutex, so it must not call either of these two functions itself.
  return Factory()();
}

}  // namespace ros2_compat
