#include "ros2_compat/transport.hpp"

#include <mutex>

namespace ros2_compat {
namespace {

std::mutex factory_mutex;
TransportFactory& Factory() {
  static TransportFactory factory = MakeInProcessTransport;
  return factory;
}

}  // namespace

void SetTransportFactory(TransportFactory factory) {
  std::lock_guard<std::mutex> lock(factory_mutex);
  Factory() = factory ? std::move(factory) : TransportFactory(MakeInProcessTransport);
}

std::shared_ptr<Transport> CreateTransport() {
  std::lock_guard<std::mutex> lock(factory_mutex);
  return Factory()();
}

}  // namespace ros2_compat
