// The process-wide language of the library's texts: 0 Chinese, 1 English.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace tarvo::internal {

// 0 (Chinese) at load; a robot object's construction sets it from isCh().
extern std::atomic<int> LangIndex;

// LangIndex as an index into a pair of (Chinese, English) tables; any value other than 0
// selects English.
inline int languageIndex() { return LangIndex.load() == 0 ? 0 : 1; }

// True when the environment's locale is Chinese.
bool isCh();

// The name of the environment's locale. When the system lacks the locale the environment
// names, the first set and non-empty of LC_ALL, LC_MESSAGES, LC_CTYPE and LANG; empty when
// none is.
std::string environmentLocaleName();

// A locale name counts as Chinese when it contains "CN" or "zh" (case-sensitive), anywhere in a
// composite name too.
bool isChineseLocaleName(std::string_view name);

}  // namespace tarvo::internal
