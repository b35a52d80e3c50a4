/*
 * Creates a uniquely named directory with mkdtemp and deletes it recursively on destruction.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so `pattern` afterwards names the directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "vardek-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
