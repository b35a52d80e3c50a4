// The spdlog logger behind LOG(level). It is not in spdlog's registry, so re-levelling every
// registered logger leaves it alone, and it starts without sinks: a program that wants the
// lines adds its own sinks.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace g3log_spdlog {

std::shared_ptr<spdlog::logger> Logger();

}  // namespace g3log_spdlog
