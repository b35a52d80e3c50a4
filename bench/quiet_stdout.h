// Discards what is written to std::cout while the object lives: solvers that report on
// standard output would drown a benchmark's report.
#pragma once

#include <iostream>
#include <streambuf>

class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(&sink_)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  struct Sink : std::streambuf {
    int overflow(int c) override { return c; }
  } sink_;
  std::streambuf* saved_;
};
