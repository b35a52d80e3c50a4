// Counting a fragment in a program's output.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// How often `fragment` stands in `text`, overlaps included.
inline std::size_t Occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace test_support
