// The numbered exception texts, in Chinese and English.
#pragma once

#include <array>

namespace tarvo::internal {

inline constexpr int kExceptionTextCount = 35;

using ExceptionTexts = std::array<const char*, kExceptionTextCount>;

// The numbers of the texts the library raises.
enum ExceptionText : int {
  kModeIncorrectText = 0,
  kCreationFailedText = 1,
  kAlreadyReceivingText = 2,
  kSetOutputFailedText = 3,
  kSetupCommandText = 4,
  kOpenUdpFailedText = 5,
  kPublishFailedText = 6,
  kNotReceivingText = 7,
  kNoFeedbackText = 8,
  kLocalIpRefusedText = 14,
  kFrameElementCountText = 15,
  kLoadModelErrorText = 16,
  kUnsupportedTypeText = 17,
  kMultipleMotionsText = 18,
  kStartMoveMissingText = 19,
  kModeFailedText = 20,
  kStartFailedText = 21,
  kStopFailedText = 22,
  kIndustrialPositionOnlyText = 23,
  kInconsistentCommandText = 25,
  kNotInitializedText = 31,
  kFilterParameterText = 32,
  kNonFiniteValueText = 33,
  kAbortedText = 34,
  // The planning of the blocking moves.
  kDifferentPsiText = 24,
  kPointsOverlapText = 27,
  kCollinearPointsText = 28,
  kSmallAngleText = 29,
  kSmallRadiusText = 30,
};

// Numbers 11 to 13 hold no text.
extern const ExceptionTexts Exception_CN;
extern const ExceptionTexts Exception_EN;
// Indexed by LangIndex: 0 Chinese, 1 English.
extern const std::array<const ExceptionTexts*, 2> ExceptionInfoStr;

// Text `number` in the current language; an empty text for a number the table lacks.
const char* getExceptionStr(int number);

}  // namespace tarvo::internal
