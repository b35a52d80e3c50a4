// A list of at most N entries kept in place, for the solver's per-call lists.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace ikfast_tarvo::detail {

template <typename T, std::size_t N>
class BoundedList {
 public:
  // Ignores the entry when the list is full.
  void push_back(const T& value) {
    if (size_ < N) items_[size_++] = value;
  }
  void erase(std::size_t index) {
    std::move(begin() + index + 1, end(), begin() + index);
    --size_;
  }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t index) { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

}  // namespace ikfast_tarvo::detail
