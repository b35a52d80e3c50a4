// Sets the library's text language for the life of a scope.
#pragma once

#include "errors/language.h"

namespace kelmon_test {

enum Language : int { kChinese = 0, kEnglish = 1 };

class LanguageScope {
 public:
  explicit LanguageScope(Language language)
      : saved_(tarvo::internal::LangIndex.exchange(language)) {}
  ~LanguageScope() { tarvo::internal::LangIndex = saved_; }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  int saved_;
};

}  // namespace kelmon_test
