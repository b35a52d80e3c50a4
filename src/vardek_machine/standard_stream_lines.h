// Standard output and error of the C++ streams the logger's way: while a StandardStreamLines
// lives, what the program writes to std::cout and std::cerr goes to the logger's queue, a whole
// line at a time and as it is (Logger::PostText), std::cout's at INFO and std::cerr's at ERROR.
// No writer waits on a terminal or a pipe, and a line that finds the queue full is dropped and
// counted.
//
// Each thread collects its own line, so that the lines of two threads never mix; a thread's last
// text without a newline goes when the thread ends. Stream flushes (std::endl, std::flush) hand
// on nothing that is not a whole line.
#pragma once

#include <ostream>
#include <streambuf>

namespace vardek {

class StandardStreamLines {
 public:
  StandardStreamLines();
  // Gives both streams back their own buffers.
  ~StandardStreamLines();
  StandardStreamLines(const StandardStreamLines&) = delete;
  StandardStreamLines& operator=(const StandardStreamLines&) = delete;

 private:
  struct Redirect {
    std::ostream& stream;
    std::streambuf* own;
  };

  Redirect out_;
  Redirect err_;
};

}  // namespace vardek
