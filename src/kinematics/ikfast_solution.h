// Solution records of the closed-form solver: one joint value, one joint vector, and the list a
// solve fills.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace ikfast {

// The value of one joint in one solution.
template <typename T>
class IkSingleDOFSolutionBase {
 public:
  IkSingleDOFSolutionBase() {
    for (unsigned char& index : indices) index = 255;
  }

  T fmul = 0;                   // factor of the free value the joint follows
  T foffset = 0;                // the joint value, or the offset added to fmul times the free value
  signed char freeind = -1;     // index of the free value followed; -1: none
  unsigned char jointtype = 1;  // 1: revolute
  unsigned char maxsolutions = 0;  // distinct values the solver can give this joint; 255: unset
  unsigned char indices[5];        // which of those values; the second: an equal one; 255: none

  virtual void Print() const {
    std::cout << "(" << (jointtype == 1 ? "R" : "P") << ", " << static_cast<int>(freeind) << "), ("
              << foffset << ", " << fmul << "), " << static_cast<unsigned int>(maxsolutions)
              << " (";
    for (unsigned char index : indices) std::cout << static_cast<unsigned int>(index) << ", ";
    std::cout << ") " << std::endl;
  }
};

template <typename T>
class IkSolutionBase {
 public:
  virtual ~IkSolutionBase() = default;
  virtual void GetSolution(T* solution, const T* freevalues) const = 0;
  // Resizes solution to GetDOF; an empty freevalues passes as null.
  virtual void GetSolution(std::vector<T>& solution, const std::vector<T>& freevalues) const {
    solution.resize(GetDOF());
    GetSolution(&solution.at(0), freevalues.empty() ? nullptr : &freevalues.at(0));
  }
  virtual const std::vector<int>& GetFree() const = 0;
  virtual int GetDOF() const = 0;
};

template <typename T>
class IkSolution : public IkSolutionBase<T> {
 public:
  IkSolution(const std::vector<IkSingleDOFSolutionBase<T>>& vinfos, const std::vector<int>& vfree)
      : basesol_(vinfos), vfree_(vfree) {}

  using IkSolutionBase<T>::GetSolution;

  // A joint that follows a free value is brought into (-pi, pi].
  void GetSolution(T* solution, const T* freevalues) const override {
    for (std::size_t i = 0; i < basesol_.size(); ++i) {
      const IkSingleDOFSolutionBase<T>& joint = basesol_[i];
      if (joint.freeind < 0) {
        solution[i] = joint.foffset;
        continue;
      }
      T value = joint.foffset + joint.fmul * freevalues[joint.freeind];
      while (value > T(3.141592653589793)) value -= T(6.283185307179586);
      while (value <= T(-3.141592653589793)) value += T(6.283185307179586);
      solution[i] = value;
    }
  }

  const std::vector<int>& GetFree() const override { return vfree_; }
  int GetDOF() const override { return static_cast<int>(basesol_.size()); }

  // Throws std::runtime_error at the first joint whose record is inconsistent.
  virtual void Validate() const {
    for (std::size_t i = 0; i < basesol_.size(); ++i) {
      const IkSingleDOFSolutionBase<T>& joint = basesol_[i];
      const std::string number = std::to_string(i);
      if (joint.maxsolutions == 255) {
        throw std::runtime_error("max solutions for joint " + number + " not initialized");
      }
      if (joint.maxsolutions > 0) {
        if (joint.indices[0] >= joint.maxsolutions) {
          throw std::runtime_error("index >= max solutions for joint " + number);
        }
        if (joint.indices[1] != 255 && joint.indices[1] >= joint.maxsolutions) {
          throw std::runtime_error("2nd index >= max solutions for joint " + number);
        }
      }
      if (!std::isfinite(joint.foffset)) {
        throw std::runtime_error("foffset for joint " + number + " was not finite");
      }
    }
  }

  // Numbers the solution uniquely, with one more number for each joint value found twice.
  virtual void GetSolutionIndices(std::vector<unsigned int>& v) const {
    v.resize(0);
    v.push_back(0);
    for (int i = static_cast<int>(basesol_.size()) - 1; i >= 0; --i) {
      const IkSingleDOFSolutionBase<T>& joint = basesol_[i];
      if (joint.maxsolutions == 255 || joint.maxsolutions <= 1) continue;
      for (unsigned int& number : v) number *= joint.maxsolutions;
      const std::size_t count = v.size();
      if (joint.indices[1] != 255) {
        for (std::size_t j = 0; j < count; ++j) v.push_back(v[j] + joint.indices[1]);
      }
      if (joint.indices[0] != 255) {
        for (std::size_t j = 0; j < count; ++j) v[j] += joint.indices[0];
      }
    }
  }

  // Leaves std::cout at precision 16.
  virtual void Print() const {
    std::cout.precision(16);
    for (std::size_t i = 0; i < basesol_.size(); ++i) {
      std::cout << i << ": ";
      basesol_[i].Print();
    }
    if (!vfree_.empty()) {
      std::cout << "vfree = ";
      for (int index : vfree_) std::cout << index << ", ";
      std::cout << std::endl;
    }
  }

 private:
  std::vector<IkSingleDOFSolutionBase<T>> basesol_;
  std::vector<int> vfree_;
};

template <typename T>
class IkSolutionListBase {
 public:
  virtual ~IkSolutionListBase() = default;
  virtual std::size_t AddSolution(const std::vector<IkSingleDOFSolutionBase<T>>& vinfos,
                                  const std::vector<int>& vfree) = 0;
  virtual const IkSolutionBase<T>& GetSolution(std::size_t index) const = 0;
  virtual std::size_t GetNumSolutions() const = 0;
  virtual void Clear() = 0;
  virtual void Print() const = 0;
};

template <typename T>
class IkSolutionList : public IkSolutionListBase<T> {
 public:
  std::size_t AddSolution(const std::vector<IkSingleDOFSolutionBase<T>>& vinfos,
                          const std::vector<int>& vfree) override {
    const std::size_t index = solutions_.size();
    solutions_.emplace_back(vinfos, vfree);
    return index;
  }

  // Throws std::runtime_error for an index not below the count.
  const IkSolutionBase<T>& GetSolution(std::size_t index) const override {
    if (index >= solutions_.size()) throw std::runtime_error("GetSolution index is invalid");
    auto it = solutions_.begin();
    std::advance(it, index);
    return *it;
  }

  std::size_t GetNumSolutions() const override { return solutions_.size(); }
  void Clear() override { solutions_.clear(); }

  void Print() const override {
    std::size_t i = 0;
    for (const IkSolution<T>& solution : solutions_) {
      std::cout << "Solution " << i++ << ":" << std::endl;
      std::cout << "===========" << std::endl;
      solution.Print();
    }
  }

 private:
  std::list<IkSolution<T>> solutions_;
};

}  // namespace ikfast
