// The shared library that proves the robot model library can go into one.
#include "modelling/model_log.h"

bool ZfkAlgoLinksIntoASharedLibrary() { return IsModelLogOn(); }
