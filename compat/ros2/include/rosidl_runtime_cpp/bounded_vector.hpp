// A vector whose size never exceeds UpperBound; growing past it throws std::length_error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rosidl_runtime_cpp {

// Wraps a std::vector and forwards to it, putting Check in front of the calls that can add
// elements or reserve room. Because Check runs before the storage is touched, a refused resize,
// reserve or push leaves the contents as they were. Reading, erasing and comparing go straight to
// the vector and keep its rules for indexes and iterators.
template <typename T, std::size_t UpperBound, typename Allocator = std::allocator<T>>
class BoundedVector {
  using Storage = std::vector<T, Allocator>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = typename Storage::reference;
  using const_reference = typename Storage::const_reference;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  BoundedVector() = default;
  // The list is copied first and measured after; a throw here abandons the half-built object and
  // frees the copy.
  BoundedVector(std::initializer_list<T> values) : values_(values) { Check(values_.size()); }
  // The inner parentheses make a comma expression, so Check runs before anything is allocated and
  // the vector gets the single argument count. With int elements, (3) gives three zeros, while {3}
  // picks the list constructor and gives one element, 3.
  explicit BoundedVector(size_type count) : values_((Check(count), count)) {}

  static constexpr size_type max_size() { return UpperBound; }
  size_type size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  size_type capacity() const { return values_.capacity(); }

  // Unchecked: i must be below size(), not merely below UpperBound. at() throws std::out_of_range
  // instead.
  reference operator[](size_type i) { return values_[i]; }
  const_reference operator[](size_type i) const { return values_[i]; }
  reference at(size_type i) { return values_.at(i); }
  const_reference at(size_type i) const { return values_.at(i); }
  reference front() { return values_.front(); }
  const_reference front() const { return values_.front(); }
  reference back() { return values_.back(); }
  const_reference back() const { return values_.back(); }
  // For bool elements std::vector has no data(), so calling this there does not compile; the other
  // members still work.
  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }

  iterator begin() { return values_.begin(); }
  iterator end() { return values_.end(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }

  void reserve(size_type count) { values_.reserve((Check(count), count)); }
  void resize(size_type count) { values_.resize((Check(count), count)); }
  void resize(size_type count, const T& value) { values_.resize((Check(count), count), value); }
  void clear() { values_.clear(); }
  void push_back(const T& value) {
    Check(size() + 1);
    values_.push_back(value);
  }
  void push_back(T&& value) {
    // Checked before the move, so a refused value is still intact in the caller's hands.
    Check(size() + 1);
    values_.push_back(std::move(value));
  }
  template <typename... Args>
  reference emplace_back(Args&&... args) {
    Check(size() + 1);
    return values_.emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() { values_.pop_back(); }
  iterator erase(const_iterator position) { return values_.erase(position); }

  bool operator==(const BoundedVector& other) const { return values_ == other.values_; }
  bool operator!=(const BoundedVector& other) const { return values_ != other.values_; }

 private:
  static void Check(size_type count) {
    // A count equal to the bound passes: with UpperBound 3, the third push_back checks 3 and
    // succeeds, the fourth checks 4 and throws.
    if (count > UpperBound) {
      throw std::length_error("size " + std::to_string(count) + " exceeds the upper bound " +
                              std::to_string(UpperBound));
    }
  }

  Storage values_;
};

}  // namespace rosidl_runtime_cpp
