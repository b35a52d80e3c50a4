/*
 * Chooses between Chinese and English from the locale name the environment gives, and holds the
 * index that text lookups read.
 */
#include "errors/language.h"

#include <cstdlib>
#include <locale>
#include <stdexcept>

namespace tarvo::internal {

std::atomic<int> LangIndex{0};

bool isCh() { return isChineseLocaleName(environmentLocaleName()); }

std::string environmentLocaleName() {
  try {
    return std::locale("").name();
  } catch (const std::runtime_error&) {
    // LC_ALL comes first because it overrides the others, and LANG last because it is the
    // fallback.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return value;
    }
    return {};
  }
}

bool isChineseLocaleName(std::string_view name) {
  return name.find("CN") != std::string_view::npos || name.find("zh") != std::string_view::npos;
}

}  // namespace tarvo::internal
