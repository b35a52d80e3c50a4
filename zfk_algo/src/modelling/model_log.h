// The robot model library's log switches and its one way of writing a line.
//
// MODEL_LOG << ... writes one line through g3log at the library's level ERROR (501), with the
// call site's file, line and function, only while the model log switch is on and g3log has
// the level enabled. Nothing is evaluated otherwise.
#pragma once

#include <g3log/g3log.hpp>

namespace Model::log_levels {

// The library's levels, apart from g3log's own.
inline const LEVELS DEBUG{100, "DEBUG"};
inline const LEVELS INFO{300, "INFO"};
inline const LEVELS WARN{500, "WARN"};
inline const LEVELS ERROR{501, "ERROR"};
inline const LEVELS FATAL{1000, "FATAL"};

}  // namespace Model::log_levels

// Model log switch and auxiliary switch together.
void ModelLogOn();
void ModelLogOff();
// Model log switch on, auxiliary switch off.
void ModelLogErrorsOnly();
void ModelAuxOn();
void ModelAuxOff();

// The model log switch gates every line of the library; it starts on.
bool IsModelLogOn();
// The auxiliary switch starts off; no operation of the library consults it.
bool IsModelAuxOn();

#define MODEL_LOG        \
  if (!IsModelLogOn()) { \
  } else                 \
    LOG(::Model::log_levels::ERROR)
