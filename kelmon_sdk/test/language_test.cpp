/*
 * Checks how locale names are classified as Chinese and how isCh applies this to the process
 * environment. A table covers the names alone. The second test replaces the locale variables
 * around each call through a guard object, so isCh has to follow the environment as it is at that
 * moment.
 */
#include "errors/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using tarvo::internal::environmentLocaleName;
using tarvo::internal::isCh;
using tarvo::internal::isChineseLocaleName;

TEST(SdkLanguageTest, ClassifiesLocaleNames) {
  // Case matters, and a bare "cn" is not enough, while en_CN counts through its region. In a
  // composite name one Chinese category suffices.
  const std::pair<const char*, bool> cases[] = {
      {"zh_CN.UTF-8", true},  {"zh_TW.UTF-8", true},
      {"en_CN", true},        {"LC_CTYPE=en_US.UTF-8;LC_MESSAGES=zh_HK.UTF-8", true},
      {"en_US.UTF-8", false}, {"POSIX", false},
      {"C", false},           {"cn", false},
      {"ZH", false},          {"", false},
  };
  for (const auto& [name, chinese] : cases) EXPECT_EQ(isChineseLocaleName(name), chinese) << name;
}

// Sets the locale variables for the life of the object; unset ones are removed.
class LocaleEnvironment {
 public:
  explicit LocaleEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      // The text is copied because setenv may invalidate getenv's pointer. An unset variable is
      // kept as nullopt, so the destructor removes it instead of leaving it empty.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      const auto value = values.find(name);
      if (value != values.end()) {
        setenv(name, value->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

// The machine need not have these locales installed: a missing one is classified by the
// environment's own name instead of failing.
TEST(SdkLanguageTest, ReadsTheEnvironmentEvenWhenItsLocaleIsMissing) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool chinese;
  };
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides in the third row; a filled one
  // overrides LANG in the fourth.
  const Case cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    LocaleEnvironment environment(c.environment);
    EXPECT_EQ(isCh(), c.chinese) << environmentLocaleName();
  }
}

}  // namespace
