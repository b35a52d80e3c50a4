// The numbered exception texts, in Chinese and English.
#pragma once

#include <array>

namespace tarvo::internal {

inline constexpr int kExceptionTextCount = 35;

using ExceptionTexts = std::array<const char*, kExceptionTextCount>;

// Numbers 11 to 13 hold no text.
extern const ExceptionTexts Exception_CN;
extern const ExceptionTexts Exception_EN;
// Indexed by LangIndex: 0 Chinese, 1 English.
extern const std::array<const ExceptionTexts*, 2> ExceptionInfoStr;

// Text `number` in the current language; an empty text for a number the table lacks.
const char* getExceptionStr(int number);

}  // namespace tarvo::internal
