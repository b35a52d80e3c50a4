// Where the library's console text goes. A robot's log writes to standard output until the
// robot's first connection, and the logging library's errors are reported on standard error; a
// program with a log of its own can take both lines instead, so that no thread of the library
// waits on a terminal or a pipe.
#pragma once

#include <string_view>

namespace tarvo {

// One finished line, without its newline, and its level as the logging library numbers them
// (0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 critical). Called on any thread of the library,
// possibly with its locks held: it must return at once, and must not call the library.
using ConsoleOutput = void (*)(int level, std::string_view line);

// For the whole process, from any thread; nullptr gives the lines back to the console.
void setConsoleOutput(ConsoleOutput output);

}  // namespace tarvo
