// The catalogue of the library's error codes: one text per code in Chinese and English.
#pragma once

#include <array>
#include <cstddef>
#include <unordered_map>

namespace tarvo::internal {

inline constexpr std::size_t kErrorCodeCount = 161;

using MessageTable = std::array<const char*, kErrorCodeCount>;

// Entry i of both tables is the same message.
extern const MessageTable msg_cn;
extern const MessageTable msg_en;
// Indexed by LangIndex: 0 Chinese, 1 English.
extern const std::array<const MessageTable*, 2> ErrorMsg;
// Code to table index, one entry per code of the catalogue.
extern const std::unordered_map<int, int> CodeToIndex;

// The text of `code` in the current language; a code outside the catalogue gets the text of
// -1.
const char* errorMessage(int code);

}  // namespace tarvo::internal
